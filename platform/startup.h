// Start-up failures, reported in the manner of err(): "program: message: error text\n".
#pragma once

// Ends the program with exit status 1. The current error number's text follows the message.
[[noreturn]] void startfail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line on standard error ("program: text\n") that tells more about the failure that follows.
void startnote(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The serial port's failures: a message box captioned "Error" (standard error on POSIX).
[[noreturn]] void startfailbox(const char* text);
// End the process at once with this status, without exit-time flushing or waiting.
[[noreturn]] void endprocess(int status);
