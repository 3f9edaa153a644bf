// The log "fenneld.log": one event per line, each line written with one system call, so that
// the deadline handler, terminate() and a stopped worker never wait on a lock held by another.
#pragma once

#include <cstddef>

// Open the log (truncating it); false when it cannot be opened.
bool lfopen(const char* name);
bool lfisopen();
// Whether the file at hostpath is the log: the server's own, no file of the drive's. name is the
// last part of hostpath, so that only a file of the log's name costs a look at its identity.
bool islogfile(const char* hostpath, const char* name);
// Format one log text into a local buffer and append it with one write.
void lfprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Append a constant text; safe in a signal handler.
void lfwrite(const char* text);
// Hold a constant text back, to go out in the same write as the next text, or at lfsettle():
// the command loop's "ready.", so that a request that follows at once costs one write for both
// lines. The order of the lines is kept whoever writes next.
void lfhold(const char* text);
void lfsettle();
void lfclose();
