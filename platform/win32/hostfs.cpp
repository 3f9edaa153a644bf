// The host calls of the server through the C runtime. Files are always binary: the client's
// bytes go to disk unchanged. Links come from the file attributes, as the runtime's stat
// follows them and never reports one.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include "platform/hostfs.h"
#include "platform/win32/winerror.h"

namespace {

// A last name whose part before the first '.' is CON, PRN, AUX, NUL, COM1-9 or LPT1-9 is that
// device, not a file: a new file or directory of such a name would write to the device.
bool devicename(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    std::size_t length = std::strcspn(name, ".");
    char stem[5] = {};
    if (length < 3 || length > 4)
        return false;
    for (std::size_t i = 0; i < length; ++i)
        stem[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    if (length == 3)
        return !std::strcmp(stem, "CON") || !std::strcmp(stem, "PRN") || !std::strcmp(stem, "AUX") ||
               !std::strcmp(stem, "NUL");
    return (!std::strncmp(stem, "COM", 3) || !std::strncmp(stem, "LPT", 3)) && stem[3] >= '1' && stem[3] <= '9';
}

// Refused as a name that is taken, which it is.
int hostopen(const char* path, int flags, int mode)
{
    if ((flags & O_CREAT) && devicename(path)) {
        errno = EEXIST;
        return -1;
    }
    return ::_open(path, flags | O_BINARY, mode);
}

// A full disk: the system takes part of a block and reports success for what it took, and the
// C runtime then fails the write with EINVAL (Wine's), or the system fails it with its disk-full
// error. Either is told as ENOSPC, so that the client reads '72, PARTITION FULL'.
std::size_t hostfwrite(const void* data, std::size_t size, std::size_t count, std::FILE* stream)
{
    long long before = ::_ftelli64(stream);
    SetLastError(ERROR_SUCCESS);
    std::size_t written = std::fwrite(data, size, count, stream);
    if (written < count) {
        DWORD error = GetLastError();
        bool tookpart = error == ERROR_SUCCESS && before >= 0 && ::_ftelli64(stream) > before;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || tookpart)
            errno = ENOSPC;
    }
    return written;
}

long long hostftell(std::FILE* stream) { return ::_ftelli64(stream); }

int hostcutback(std::FILE* stream, long long length)
{
    if (::_chsize_s(::_fileno(stream), length) != 0)
        return -1;
    std::clearerr(stream);
    return ::_fseeki64(stream, length, SEEK_SET);
}

// The runtime's stat fails on a file past 2 GiB (its size field has 31 bits); the 64-bit form
// does not, and such a file shows the largest size the field holds: no disk image has that
// size and every tape archive passes it, and the archive's own reads take its real size.
int hostlstat(const char* path, struct stat* status)
{
    struct _stat64 wide{};
    if (::_stat64(path, &wide) != 0)
        return -1;
    *status = {};
    status->st_dev = wide.st_dev;
    status->st_ino = wide.st_ino;
    status->st_mode = wide.st_mode;
    status->st_nlink = wide.st_nlink;
    status->st_uid = wide.st_uid;
    status->st_gid = wide.st_gid;
    status->st_rdev = wide.st_rdev;
    status->st_size = static_cast<decltype(status->st_size)>(std::min<long long>(wide.st_size, 0x7FFFFFFF));
    status->st_atime = static_cast<decltype(status->st_atime)>(wide.st_atime);
    status->st_mtime = static_cast<decltype(status->st_mtime)>(wide.st_mtime);
    status->st_ctime = static_cast<decltype(status->st_ctime)>(wide.st_ctime);
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        status->st_mode = static_cast<unsigned short>((status->st_mode & ~S_IFMT) | S_IFLNK);
    return 0;
}

// The C runtime's reader keeps the attributes of the entry it has just returned: a reparse
// point (a link) is left to lstat, which tells links apart.
unsigned hostentrykind(DIR* dir, const struct dirent*)
{
    unsigned attributes = dir->dd_dta.attrib;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return 0;
    return attributes & _A_SUBDIR ? S_IFDIR : S_IFREG;
}

int hostmkdir(const char* path, int)
{
    if (devicename(path)) {
        errno = EEXIST;
        return -1;
    }
    return ::_mkdir(path);
}

// The C runtime has no errno of its own for a directory that is not empty or a name that is not
// a directory (EINVAL or EACCES, by version); the drive commands tell them by ENOTEMPTY and
// ENOTDIR. Every other error keeps the runtime's.
int hostrmdir(const char* path)
{
    if (::_rmdir(path) == 0)
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY)
        errno = ENOTEMPTY;
    else if (error == ERROR_DIRECTORY)
        errno = ENOTDIR;
    return -1;
}

// The C runtime has no pread or pwrite: a seek, then the transfer. Only the worker thread
// moves an image's position, so nothing comes between the two.
long hostpread(int fd, void* data, std::size_t count, long long offset)
{
    if (::_lseeki64(fd, offset, SEEK_SET) != offset)
        return -1;
    return ::_read(fd, data, static_cast<unsigned>(count));
}

long hostpwrite(int fd, const void* data, std::size_t count, long long offset)
{
    if (::_lseeki64(fd, offset, SEEK_SET) != offset)
        return -1;
    return ::_write(fd, data, static_cast<unsigned>(count));
}

long long hostfilesize(int fd) { return ::_filelengthi64(fd); }

// Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists, any case of it.
int hostrename(const char* from, const char* to)
{
    if (devicename(to)) {
        errno = EEXIST;
        return -1;
    }
    if (MoveFileExA(from, to, 0))
        return 0;
    errno = errnofor(GetLastError());
    return -1;
}

} // namespace

hostcalls host = {
    hostopen,
    ::fdopen,
    std::fopen,
    std::fread,
    hostfwrite,
    hostftell,
    hostcutback,
    std::fclose,
    ::opendir,
    ::readdir,
    ::closedir,
    hostentrykind,
    hostlstat,
    hostmkdir,
    hostrmdir,
    ::_unlink,
    hostrename,
    ::_chdir,
    ::_close,
    hostpread,
    hostpwrite,
    hostfilesize,
    [](const char* path) { return ::_access(path, 2); }, // 2: write permission
    [](char* out, std::size_t size) { return ::_getcwd(out, static_cast<int>(size)); },
};
