// The log file on Windows: one WriteFile per text, with the text-mode line ends written here,
// on a handle opened for appending so that the worker and the deadline's timer thread never
// write over each other. No C runtime lock is ever taken.
#include <cerrno>
#include <windows.h>

#include "platform/logfile.h"
#include "platform/win32/widename.h"
#include "platform/win32/winerror.h"

namespace {
HANDLE handle = INVALID_HANDLE_VALUE;
}

bool logfile_open(const char* name)
{
    widepath wide;
    if (!towide(name, wide))
        return false;
    // Truncate first; an append-only handle cannot.
    HANDLE created = CreateFileW(wide.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
        errno = errnofor(GetLastError());
        return false;
    }
    CloseHandle(created);
    handle = CreateFileW(wide.data(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnofor(GetLastError());
        return false;
    }
    return true;
}

void logfile_write(const char* text, std::size_t length)
{
    // A log text is at most one line of 4 KiB; a longer one goes out in pieces.
    char converted[8192];
    while (length > 0) {
        std::size_t used = 0;
        std::size_t taken = 0;
        for (; taken < length && used + 2 <= sizeof converted; ++taken) {
            if (text[taken] == '\n')
                converted[used++] = '\r';
            converted[used++] = text[taken];
        }
        DWORD written = 0;
        if (!WriteFile(handle, converted, static_cast<DWORD>(used), &written, nullptr) || written != used)
            return;
        text += taken;
        length -= taken;
    }
}

void logfile_close()
{
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}
