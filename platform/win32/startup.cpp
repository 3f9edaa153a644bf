// Start-up failures in the manner of err() (the program name is the executable's, without
// ".exe", as on POSIX), the serial port's message boxes, and the final exit.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <windows.h>

#include "platform/startup.h"
#include "platform/win32/widename.h"

namespace {

void writeerr(const char* text, std::size_t length)
{
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    while (length > 0 && stream != nullptr && stream != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(stream, text, static_cast<DWORD>(length), &written, nullptr) || written == 0)
            return;
        text += written;
        length -= written;
    }
}

const char* programname()
{
    static char name[3 * MAX_PATH];
    char path[3 * MAX_PATH]; // UTF-8 takes at most three bytes for each UTF-16 unit
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !toutf8(wide, path))
        return "fenneld";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    std::snprintf(name, sizeof name, "%s", base);
    std::size_t length = std::strlen(name);
    if (length > 4 && _stricmp(name + length - 4, ".exe") == 0)
        name[length - 4] = 0;
    return name;
}

} // namespace

void startfail(const char* format, ...)
{
    int error = errno;
    char message[1024];
    int at = std::snprintf(message, sizeof message, "%s: ", programname());
    va_list args;
    va_start(args, format);
    at += std::vsnprintf(message + at, sizeof message - static_cast<std::size_t>(at), format, args);
    va_end(args);
    if (at < static_cast<int>(sizeof message))
        at += std::snprintf(message + at, sizeof message - static_cast<std::size_t>(at), ": %s\n",
                            std::strerror(error));
    if (at > static_cast<int>(sizeof message) - 1)
        at = static_cast<int>(sizeof message) - 1;
    writeerr(message, static_cast<std::size_t>(at));
    ExitProcess(1);
}

void startnote(const char* format, ...)
{
    char message[1024];
    int at = std::snprintf(message, sizeof message, "%s: ", programname());
    va_list args;
    va_start(args, format);
    at += std::vsnprintf(message + at, sizeof message - static_cast<std::size_t>(at), format, args);
    va_end(args);
    if (at > static_cast<int>(sizeof message) - 2)
        at = static_cast<int>(sizeof message) - 2;
    message[at++] = '\n';
    writeerr(message, static_cast<std::size_t>(at));
}

void startfailbox(const char* text)
{
    // Also on standard error, for a program started from a console or a script.
    char message[512];
    int at = std::snprintf(message, sizeof message, "%s: %s\n", programname(), text);
    if (at > static_cast<int>(sizeof message) - 1)
        at = static_cast<int>(sizeof message) - 1;
    writeerr(message, static_cast<std::size_t>(at));
    MessageBoxA(nullptr, text, "Error", MB_OK);
    ExitProcess(1);
}

void endprocess(int status)
{
    // No exit-time work: a killed worker may hold a C runtime or loader lock.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}
