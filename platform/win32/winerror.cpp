// The Win32 errors the platform layer meets, by errno name; anything else is EIO.
#include <cerrno>
#include <windows.h>

#include "platform/win32/winerror.h"

namespace {

struct errormap {
    unsigned long win32error;
    int error;
};

constexpr errormap errors[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},  {ERROR_MOD_NOT_FOUND, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},      {ERROR_ACCESS_DENIED, EACCES},   {ERROR_SHARING_VIOLATION, EACCES},
    {ERROR_LOCK_VIOLATION, EACCES},    {ERROR_WRITE_PROTECT, EROFS},    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},  {ERROR_ALREADY_EXISTS, EEXIST},  {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},   {ERROR_PROC_NOT_FOUND, ENOSYS},  {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_OUTOFMEMORY, ENOMEM},       {ERROR_DIRECTORY, ENOTDIR},      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
};

} // namespace

int errnofor(unsigned long win32error)
{
    for (const auto& row : errors)
        if (row.win32error == win32error)
            return row.error;
    return EIO;
}
