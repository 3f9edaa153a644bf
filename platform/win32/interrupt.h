// Between the deadline's timer thread and the serial port: a deadline that passes ends the
// port flush in progress.
#pragma once

void interruptflush();
