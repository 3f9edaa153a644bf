// The log file on Windows: one WriteFile per text, with the text-mode line ends written here,
// on a handle opened for appending so that the worker and the deadline's timer thread never
// write over each other. No C runtime lock is ever taken.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/logfile.h"
#include "platform/win32/widename.h"
#include "platform/win32/winerror.h"

namespace {
HANDLE handle = INVALID_HANDLE_VALUE;
HANDLE lockhandle = INVALID_HANDLE_VALUE;
}

// The variable read in UTF-16, so that a folder name outside the ANSI code page reaches the log.
const char* logfile_place(const char* filename)
{
    static char place[widepathsize * 3];
    const wchar_t* chosen = _wgetenv(L"FENNELD_LOG");
    if (!chosen || !*chosen)
        return filename;
    if (!toutf8(chosen, std::span<char>(place, sizeof place - 1))) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::size_t length = std::strlen(place);
    bool separated = place[length - 1] == '/' || place[length - 1] == '\\';
    DWORD attributes = GetFileAttributesW(chosen);
    if (!separated && (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)))
        return place;
    if (length + 1 + std::strlen(filename) >= sizeof place) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::snprintf(place + length, sizeof place - length, "%s%s", separated ? "" : "\\", filename);
    return place;
}

bool logfile_open(const char* name)
{
    widepath wide;
    if (!towide(name, wide))
        return false;
    // The lock is a byte far past any end the log reaches, so that it never stands in the way of
    // a write: it only tells a second server in the folder to append instead of truncating.
    HANDLE locked = CreateFileW(wide.data(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (locked == INVALID_HANDLE_VALUE) {
        errno = errnofor(GetLastError());
        return false;
    }
    OVERLAPPED past{};
    past.OffsetHigh = 0x7FFFFFFF;
    bool alone = LockFileEx(locked, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &past) != 0;
    if (alone) {
        SetFilePointer(locked, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(locked);
        lockhandle = locked; // held for the program's life: the system drops the lock at its end
    } else {
        CloseHandle(locked);
    }
    handle = CreateFileW(wide.data(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnofor(GetLastError());
        return false;
    }
    return true;
}

bool logfile_id(fileid& out)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return false;
    out = {info.dwVolumeSerialNumber, static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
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
    if (lockhandle != INVALID_HANDLE_VALUE) // and the lock goes with it
        CloseHandle(lockhandle);
    lockhandle = INVALID_HANDLE_VALUE;
}
