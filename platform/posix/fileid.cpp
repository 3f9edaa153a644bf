// File identity on POSIX: the device and the inode.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileid.h"

bool fileidof(int fd, fileid& out)
{
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return false;
    out = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool fileidat(const char* path, fileid& out)
{
    struct stat status{};
    if (::lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    out = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool absolutepath(const char* path, char* out, std::size_t size)
{
    std::size_t length = std::strlen(path);
    if (path[0] == '/') {
        if (length >= size)
            return false;
        std::memcpy(out, path, length + 1);
        return true;
    }
    if (!::getcwd(out, size))
        return false;
    std::size_t at = std::strlen(out);
    if (at + 1 + length >= size)
        return false;
    out[at] = '/';
    std::memcpy(out + at + 1, path, length + 1);
    return true;
}
