// The host calls of the server through the C runtime's and the system's wide-character calls:
// names are UTF-8 here as on POSIX, UTF-16 only at the call. Files are always binary: the
// client's bytes go to disk unchanged. Links come from the file attributes, as the runtime's
// stat follows them and never reports one.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <unistd.h>
#include <windows.h>

#include "platform/hostfs.h"
#include "platform/win32/widename.h"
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

// Refused as a name that is taken, which it is. O_EXCL fails on the name in any case, as the
// file system folds case.
int hostopen(const char* path, int flags, int mode)
{
    if ((flags & O_CREAT) && devicename(path)) {
        errno = EEXIST;
        return -1;
    }
    widepath wide;
    if (!towide(path, wide))
        return -1;
    return ::_wopen(wide.data(), flags | O_BINARY, mode);
}

std::FILE* hostfopen(const char* path, const char* mode)
{
    widepath wide;
    std::array<wchar_t, 8> widemode;
    if (!towide(path, wide) || !towide(mode, widemode))
        return nullptr;
    return ::_wfopen(wide.data(), widemode.data());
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
    widepath wide;
    if (!towide(path, wide))
        return -1;
    struct _stat64 found{};
    if (::_wstat64(wide.data(), &found) != 0)
        return -1;
    *status = {};
    status->st_dev = found.st_dev;
    status->st_ino = found.st_ino;
    status->st_mode = found.st_mode;
    status->st_nlink = found.st_nlink;
    status->st_uid = found.st_uid;
    status->st_gid = found.st_gid;
    status->st_rdev = found.st_rdev;
    status->st_size = static_cast<decltype(status->st_size)>(std::min<long long>(found.st_size, 0x7FFFFFFF));
    status->st_atime = static_cast<decltype(status->st_atime)>(found.st_atime);
    status->st_mtime = static_cast<decltype(status->st_mtime)>(found.st_mtime);
    status->st_ctime = static_cast<decltype(status->st_ctime)>(found.st_ctime);
    DWORD attributes = GetFileAttributesW(wide.data());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        status->st_mode = static_cast<unsigned short>((status->st_mode & ~S_IFMT) | S_IFLNK);
    return 0;
}

// --- directories ----------------------------------------------------------------------------

// A directory being read. The find data are those of the entry readdir returned last, so that
// its kind and stamp need no call of their own; the first is found when the directory opens.
struct finddir {
    bool open = false;
    bool unread = false; // found holds the first entry, not yet returned
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    struct dirent entry{};
};

// The drive reads one directory at a time; a few more leave room for a caller that nests them.
// Kept here, as no request allocates.
std::array<finddir, 4> finddirs;

// The interface's DIR is the runtime's type; ours stands behind the pointer, cast only here.
DIR* asdir(finddir* d) { return reinterpret_cast<DIR*>(d); }
finddir& fromdir(DIR* dir) { return *reinterpret_cast<finddir*>(dir); }

DIR* hostopendir(const char* path)
{
    widepath pattern;
    if (!towide(path, pattern))
        return nullptr;
    DWORD attributes = GetFileAttributesW(pattern.data());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        errno = errnofor(GetLastError());
        return nullptr;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return nullptr;
    }
    std::size_t length = std::wcslen(pattern.data());
    if (length + 3 > pattern.size()) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (length > 0 && pattern[length - 1] != L'/' && pattern[length - 1] != L'\\' && pattern[length - 1] != L':')
        pattern[length++] = L'\\';
    pattern[length++] = L'*';
    pattern[length] = 0;
    auto slot = std::find_if(finddirs.begin(), finddirs.end(), [](const finddir& d) { return !d.open; });
    if (slot == finddirs.end()) {
        errno = EMFILE;
        return nullptr;
    }
    finddir& d = *slot;
    // The basic information leaves out the short 8.3 names, which nothing here reads.
    d.find = FindFirstFileExW(pattern.data(), FindExInfoBasic, &d.found, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
    DWORD error = d.find == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        errno = errnofor(error);
        return nullptr;
    }
    d.unread = d.find != INVALID_HANDLE_VALUE; // a drive's empty root has not even "."
    d.open = true;
    return asdir(&d);
}

// The end of the directory leaves errno as it was, as POSIX readdir does: the drive tells the
// end from a failure by it.
struct dirent* hostreaddir(DIR* dir)
{
    finddir& d = fromdir(dir);
    for (;;) {
        if (d.find == INVALID_HANDLE_VALUE)
            return nullptr;
        if (!d.unread && !FindNextFileW(d.find, &d.found)) {
            DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES)
                errno = errnofor(error);
            return nullptr;
        }
        d.unread = false;
        // Skipped: a name past the entry's 259 bytes (no POSIX host name is that long), or one
        // with a lone surrogate, which no UTF-8 spells.
        if (toutf8(d.found.cFileName, d.entry.d_name)) {
            d.entry.d_namlen = static_cast<unsigned short>(std::strlen(d.entry.d_name));
            return &d.entry;
        }
    }
}

int hostclosedir(DIR* dir)
{
    finddir& d = fromdir(dir);
    bool closed = d.find == INVALID_HANDLE_VALUE || FindClose(d.find);
    DWORD error = GetLastError();
    d = finddir{};
    if (closed)
        return 0;
    errno = errnofor(error);
    return -1;
}

// A reparse point (a link) is left to lstat, which tells links apart.
unsigned hostentrykind(DIR* dir, const struct dirent*)
{
    DWORD attributes = fromdir(dir).found.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return 0;
    return attributes & FILE_ATTRIBUTE_DIRECTORY ? S_IFDIR : S_IFREG;
}

// A FILETIME counts 100 ns from 1601; the stamp counts nanoseconds from 1970, which 64 bits hold
// (from 1601 they would not). A time past 2262 wraps, which a stamp only compared may.
long long nanoseconds(const FILETIME& time)
{
    constexpr unsigned long long from1601 = 116444736000000000ULL;
    unsigned long long units = static_cast<unsigned long long>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    return static_cast<long long>((units - from1601) * 100);
}

// The find data of the entry just returned carry its size and times, without a call.
bool hostentrystamp(DIR* dir, const struct dirent*, const char*, hoststamp* stamp)
{
    const WIN32_FIND_DATAW& found = fromdir(dir).found;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return false;
    *stamp = {0, 0, static_cast<unsigned long long>(found.nFileSizeHigh) << 32 | found.nFileSizeLow,
              nanoseconds(found.ftLastWriteTime), nanoseconds(found.ftCreationTime)};
    return true;
}

// --- names ----------------------------------------------------------------------------------

int hostmkdir(const char* path, int)
{
    if (devicename(path)) {
        errno = EEXIST;
        return -1;
    }
    widepath wide;
    if (!towide(path, wide))
        return -1;
    return ::_wmkdir(wide.data());
}

// The C runtime has no errno of its own for a directory that is not empty or a name that is not
// a directory (EINVAL or EACCES, by version); the drive commands tell them by ENOTEMPTY and
// ENOTDIR. Every other error keeps the runtime's.
int hostrmdir(const char* path)
{
    widepath wide;
    if (!towide(path, wide))
        return -1;
    if (::_wrmdir(wide.data()) == 0)
        return 0;
    DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY)
        errno = ENOTEMPTY;
    else if (error == ERROR_DIRECTORY)
        errno = ENOTDIR;
    return -1;
}

int hostunlink(const char* path)
{
    widepath wide;
    return towide(path, wide) ? ::_wunlink(wide.data()) : -1;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails on a name that exists, any case of it.
int hostrename(const char* from, const char* to)
{
    if (devicename(to)) {
        errno = EEXIST;
        return -1;
    }
    widepath widefrom, wideto;
    if (!towide(from, widefrom) || !towide(to, wideto))
        return -1;
    if (MoveFileExW(widefrom.data(), wideto.data(), 0))
        return 0;
    errno = errnofor(GetLastError());
    return -1;
}

int hostreplace(const char* from, const char* to)
{
    if (devicename(to)) {
        errno = EEXIST;
        return -1;
    }
    widepath widefrom, wideto;
    if (!towide(from, widefrom) || !towide(to, wideto))
        return -1;
    if (MoveFileExW(widefrom.data(), wideto.data(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    errno = errnofor(GetLastError());
    return -1;
}

int hostchdir(const char* path)
{
    widepath wide;
    return towide(path, wide) ? ::_wchdir(wide.data()) : -1;
}

int hostwritable(const char* path)
{
    widepath wide;
    return towide(path, wide) ? ::_waccess(wide.data(), 2) : -1; // 2: write permission
}

// As the runtime gives it, with '\' between the parts.
char* hostgetcwd(char* out, std::size_t size)
{
    widepath wide;
    if (!::_wgetcwd(wide.data(), static_cast<int>(wide.size())))
        return nullptr;
    if (!toutf8(wide.data(), {out, size})) {
        errno = ERANGE;
        return nullptr;
    }
    return out;
}

// --- open files -----------------------------------------------------------------------------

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

} // namespace

hostcalls host = {
    hostopen,
    ::fdopen,
    hostfopen,
    std::fread,
    hostfwrite,
    hostftell,
    hostcutback,
    std::fclose,
    hostopendir,
    hostreaddir,
    hostclosedir,
    hostentrykind,
    hostentrystamp,
    // No watch: the find data carry every entry's stamp without a call of its own.
    [](const char*, bool* quiet) {
        *quiet = false;
        return 0ull;
    },
    hostlstat,
    hostmkdir,
    hostrmdir,
    hostunlink,
    hostrename,
    hostreplace,
    hostchdir,
    ::_close,
    hostpread,
    hostpwrite,
    hostfilesize,
    hostwritable,
    hostgetcwd,
};
