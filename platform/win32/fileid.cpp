// File identity on Windows: the volume serial number and the file index.
#include <io.h>
#include <windows.h>

#include "platform/fileid.h"
#include "platform/win32/widename.h"

namespace {

bool identity(HANDLE handle, fileid& out, bool regularonly, long long* size = nullptr)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    if (regularonly && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    out = {info.dwVolumeSerialNumber,
           static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    if (size)
        *size = static_cast<long long>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    return true;
}

} // namespace

bool fileidof(int fd, fileid& out)
{
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && identity(handle, out, false);
}

bool fileidat(const char* path, fileid& out, long long& size)
{
    widepath wide;
    if (!towide(path, wide))
        return false;
    // No access asked for: only the attributes are read, whoever has the file open. Backup
    // semantics open a directory too, so that one standing at the name is told as such.
    HANDLE handle = CreateFileW(wide.data(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool known = identity(handle, out, true, &size);
    CloseHandle(handle);
    return known;
}

bool fileidat(const char* path, fileid& out)
{
    long long size = 0;
    return fileidat(path, out, size);
}
