// The host calls of the server: the real POSIX ones.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "platform/hostfs.h"
#include "platform/posix/linkrename.h"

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

unsigned hostentrykind(DIR*, const struct dirent* entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type != DT_UNKNOWN)
        return static_cast<unsigned>(DTTOIF(entry->d_type));
#else
    (void)entry;
#endif
    return 0;
}

// Relative to the open directory, so that the kernel does not walk the path again.
bool hostentrystamp(DIR* dir, const struct dirent* entry, const char*, hoststamp* stamp)
{
    struct stat status{};
    if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    constexpr long long second = 1000000000;
    *stamp = {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
              static_cast<unsigned long long>(status.st_size),
              static_cast<long long>(status.st_mtim.tv_sec) * second + status.st_mtim.tv_nsec,
              static_cast<long long>(status.st_ctim.tv_sec) * second + status.st_ctim.tv_nsec};
    return true;
}

long long hostfilesize(int fd)
{
    struct stat status{};
    return ::fstat(fd, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The kernel's rename that refuses an existing name; where the file system cannot do that,
// a second hard link, which fails on an existing name just the same, then the old name's removal.
int hostrename(const char* from, const char* to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return linkrename(from, to);
}

} // namespace

int linkrename(const char* from, const char* to)
{
    if (::link(from, to) != 0)
        return -1;
    if (::unlink(from) != 0) {
        int error = errno;
        ::unlink(to); // the file keeps its old name only
        errno = error;
        return -1;
    }
    return 0;
}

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
    hostentrykind,
    hostentrystamp,
    ::lstat,
    [](const char* path, int mode) { return ::mkdir(path, static_cast<mode_t>(mode)); },
    ::rmdir,
    ::unlink,
    hostrename,
    ::chdir,
    ::close,
    hostpread,
    hostpwrite,
    hostfilesize,
    [](const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS); },
    ::getcwd,
};
