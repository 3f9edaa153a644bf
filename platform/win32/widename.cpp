// UTF-8 and UTF-16 host names, strictly: a name that does not convert both ways unchanged is
// refused rather than taken for a look-alike.
#include <cerrno>
#include <windows.h>

#include "platform/win32/widename.h"

bool towide(const char* path, std::span<wchar_t> out)
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, out.data(), static_cast<int>(out.size())) > 0)
        return true;
    errno = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ENAMETOOLONG : ENOENT;
    return false;
}

bool toutf8(const wchar_t* name, std::span<char> out)
{
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, -1, out.data(), static_cast<int>(out.size()),
                               nullptr, nullptr) > 0;
}
