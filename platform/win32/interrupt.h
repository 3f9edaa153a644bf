// Between the deadline's timer thread and the serial port: a deadline that passes ends the
// port flush in progress, as SIGALRM interrupts the drain on POSIX.
#pragma once

void interruptflush();
