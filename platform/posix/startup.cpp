// Start-up failures in the manner of err(), and the final exit.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/startup.h"

namespace {
// Writes straight to the descriptor, without stdio buffering. A write may take only part of the
// text, so the loop goes on from where it stopped; an error or a zero result drops the rest.
void writeerr(const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}
} // namespace

void startfail(const char* format, ...)
{
    // Saved first, because the formatting calls below may change errno before strerror reads it.
    int error = errno;
    char message[1024];
    int at = std::snprintf(message, sizeof message, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    at += std::vsnprintf(message + at, sizeof message - static_cast<std::size_t>(at), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it stored, so at can pass 1024; the size
    // left would then wrap round to a huge unsigned value.
    if (at < static_cast<int>(sizeof message))
        at += std::snprintf(message + at, sizeof message - static_cast<std::size_t>(at), ": %s\n",
                            std::strerror(error));
    if (at > static_cast<int>(sizeof message) - 1)
        at = static_cast<int>(sizeof message) - 1;
    writeerr(message, static_cast<std::size_t>(at));
    std::exit(1);
}

void startnote(const char* format, ...)
{
    char message[1024];
    int at = std::snprintf(message, sizeof message, "%s: ", program_invocation_short_name);
    va_list args;
    va_start(args, format);
    at += std::vsnprintf(message + at, sizeof message - static_cast<std::size_t>(at), format, args);
    va_end(args);
    // Room for the newline: a wanted length of 1500 becomes 1022, the newline replaces the
    // terminating null there, and 1023 bytes go out.
    if (at > static_cast<int>(sizeof message) - 2)
        at = static_cast<int>(sizeof message) - 2;
    message[at++] = '\n';
    writeerr(message, static_cast<std::size_t>(at));
}

void startfailbox(const char* text)
{
    char message[512];
    int at = std::snprintf(message, sizeof message, "%s: %s\n", program_invocation_short_name, text);
    if (at > static_cast<int>(sizeof message) - 1)
        at = static_cast<int>(sizeof message) - 1;
    writeerr(message, static_cast<std::size_t>(at));
    std::exit(1);
}

// Unlike exit, _exit runs no atexit handlers and is async-signal-safe, so a signal handler may
// call this.
void endprocess(int status) { _exit(status); }
