// For the Windows platform tests: serve an already open handle (one end of a pipe, whose flush
// blocks until the other end reads) as the serial port.
#pragma once

void serial_adopt(void* handle);
