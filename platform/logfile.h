// The log file as a raw descriptor: one call per line, no stdio lock anywhere.
#pragma once

#include <cstddef>

bool logfile_open(const char* name); // create or truncate, for appending
void logfile_write(const char* text, std::size_t length); // one system call; text-mode line ends on Windows
void logfile_close();
