// The host calls of the server through the C runtime. Files are always binary: the client's
// bytes go to disk unchanged. Links come from the file attributes, as the runtime's stat
// follows them and never reports one.
#include <cerrno>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include "platform/hostfs.h"
#include "platform/win32/winerror.h"

namespace {

int hostopen(const char* path, int flags, int mode) { return ::_open(path, flags | O_BINARY, mode); }

int hostlstat(const char* path, struct stat* status)
{
    if (::stat(path, status) != 0)
        return -1;
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        status->st_mode = static_cast<unsigned short>((status->st_mode & ~S_IFMT) | S_IFLNK);
    return 0;
}

int hostmkdir(const char* path, int) { return ::_mkdir(path); }

// The C runtime leaves a directory that is not empty without its own errno (EINVAL or EACCES,
// by version); the drive commands tell it by ENOTEMPTY.
int hostrmdir(const char* path)
{
    if (RemoveDirectoryA(path))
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
    std::fwrite,
    std::fclose,
    ::opendir,
    ::readdir,
    ::closedir,
    hostlstat,
    hostmkdir,
    hostrmdir,
    ::_unlink,
    ::_chdir,
    ::_close,
};
