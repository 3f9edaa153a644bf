// The host calls of the server: the real POSIX ones.
#include <fcntl.h>
#include <unistd.h>

#include "platform/hostfs.h"

namespace {

int hostopen(const char* path, int flags, int mode)
{
    return ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
}

long long hostftell(std::FILE* stream) { return ::ftello(stream); }

int hostcutback(std::FILE* stream, long long length)
{
    if (::ftruncate(::fileno(stream), static_cast<off_t>(length)) != 0)
        return -1;
    std::clearerr(stream);
    return ::fseeko(stream, static_cast<off_t>(length), SEEK_SET);
}

long hostpread(int fd, void* data, std::size_t count, long long offset)
{
    return static_cast<long>(::pread(fd, data, count, static_cast<off_t>(offset)));
}

long hostpwrite(int fd, const void* data, std::size_t count, long long offset)
{
    return static_cast<long>(::pwrite(fd, data, count, static_cast<off_t>(offset)));
}

long long hostfilesize(int fd)
{
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

} // namespace

hostcalls host = {
    hostopen,
    ::fdopen,
    std::fopen,
    std::fread,
    std::fwrite,
    hostftell,
    hostcutback,
    std::fclose,
    ::opendir,
    ::readdir,
    ::closedir,
    ::lstat,
    [](const char* path, int mode) { return ::mkdir(path, static_cast<mode_t>(mode)); },
    ::rmdir,
    ::unlink,
    ::chdir,
    ::close,
    hostpread,
    hostpwrite,
    hostfilesize,
};
