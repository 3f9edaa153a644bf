// The log file on POSIX: appended with one write() per text.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/logfile.h"

namespace {
int fd = -1;
}

bool logfile_open(const char* name)
{
    // O_APPEND keeps concurrent writers (worker, deadline handler) from overwriting each other.
    fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    return fd >= 0;
}

void logfile_write(const char* text, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void logfile_close()
{
    ::close(fd);
    fd = -1;
}
