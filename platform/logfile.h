// The log file as a raw descriptor: one call per line, no stdio lock anywhere.
#pragma once

#include <cstddef>

#include "platform/fileid.h"

// Where the log goes: FENNELD_LOG, a file or a folder to hold one named filename (a name ending
// in a separator is a folder), so that a folder the server may not write can be served; without
// it filename in the folder served. nullptr with errno set when the name does not fit.
const char* logfile_place(const char* filename);
// Create it, or open it for appending: truncated only when no other server has it open (each
// holds a lock on it for as long as it runs, which the system drops when the process ends).
bool logfile_open(const char* name);
// The identity of the open log file; false when it cannot be told.
bool logfile_id(fileid& out);
void logfile_write(const char* text, std::size_t length); // one system call; text-mode line ends on Windows
void logfile_close();
