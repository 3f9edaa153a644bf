// File identity on POSIX: the device and the inode. The path is looked up through the host
// seam, as every path the server uses.
#include <sys/stat.h>

#include "platform/fileid.h"
#include "platform/hostfs.h"

bool fileidof(int fd, fileid& out)
{
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return false;
    out = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return true;
}

bool fileidat(const char* path, fileid& out, long long& size)
{
    struct stat status{};
    if (host.lstat(path, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    out = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    size = static_cast<long long>(status.st_size);
    return true;
}

bool fileidat(const char* path, fileid& out)
{
    long long size = 0;
    return fileidat(path, out, size);
}
