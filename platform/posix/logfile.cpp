// The log file on POSIX: appended with one write() per text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/logfile.h"

namespace {
int fd = -1;

// A pipe, device or socket is no log: opening a pipe waits for a reader, and a reader that
// goes away turns every line into EPIPE. Refused at once, as a log that cannot be opened.
bool regularfile(int descriptor)
{
    struct stat status{};
    if (fstat(descriptor, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}
} // namespace

const char* logfile_place(const char* filename)
{
    static char place[4096];
    const char* chosen = std::getenv("FENNELD_LOG");
    if (!chosen || !*chosen)
        return filename;
    std::size_t length = std::strlen(chosen);
    struct stat status{};
    bool separated = chosen[length - 1] == '/';
    if (!separated && (::stat(chosen, &status) != 0 || !S_ISDIR(status.st_mode)))
        return chosen;
    if (std::snprintf(place, sizeof place, "%s%s%s", chosen, separated ? "" : "/", filename) >=
        static_cast<int>(sizeof place)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return place;
}

bool logfile_open(const char* name)
{
    // O_APPEND keeps concurrent writers (worker, deadline handler) from overwriting each other.
    // O_NONBLOCK, so that a pipe under the name is not waited on; truncated only once it is
    // known to be a regular file.
    fd = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == ENXIO) // a pipe without a reader
            errno = EINVAL;
        return false;
    }
    // A second server in the folder appends to the first one's log instead of cutting it.
    bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || (errno != EWOULDBLOCK && errno != EAGAIN);
    if (!regularfile(fd) || (alone && ftruncate(fd, 0) != 0)) {
        int error = errno;
        ::close(fd);
        fd = -1;
        errno = error;
        return false;
    }
    return true;
}

bool logfile_id(fileid& out) { return fd >= 0 && fileidof(fd, out); }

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
