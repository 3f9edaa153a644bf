// The register file on Windows: an existing file of at least portfile::size bytes (under Wine
// named with a Z:\ path to share it with a Linux client), mapped shared.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "virtualcable/layout.h"
#include "virtualcable/portmap.h"

namespace {

const char* programname(char* name, std::size_t size)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return "fenneld";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    std::snprintf(name, size, "%s", base);
    std::size_t length = std::strlen(name);
    if (length > 4 && _stricmp(name + length - 4, ".exe") == 0)
        name[length - 4] = 0;
    return name;
}

const char* systemtext(DWORD error, char* text, std::size_t size)
{
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             static_cast<DWORD>(size), nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    if (n == 0)
        std::snprintf(text, size, "error %lu", error);
    else
        text[n] = 0;
    return text;
}

[[noreturn]] void fail(const char* path, const char* reason)
{
    char name[MAX_PATH];
    char message[1024];
    int n = std::snprintf(message, sizeof message, "%s: virtual cable: port file '%s': %s\n",
                          programname(name, sizeof name), path, reason);
    if (n > static_cast<int>(sizeof message) - 1)
        n = static_cast<int>(sizeof message) - 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(n), &written, nullptr);
    // This runs inside the loader, which holds its lock: end the process without detaching.
    TerminateProcess(GetCurrentProcess(), 1);
    ExitProcess(1);
}

[[noreturn]] void failwith(const char* path, DWORD error)
{
    char text[256];
    fail(path, systemtext(error, text, sizeof text));
}

} // namespace

unsigned char* mapregisters()
{
    const char* path = std::getenv("FENNELD_PORTFILE");
    if (!path || !*path)
        fail("", "FENNELD_PORTFILE is not set");
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        failwith(path, GetLastError());
    LARGE_INTEGER length{};
    // Mapping past the end of a shorter file would grow it instead of sharing the client's bytes.
    if (!GetFileSizeEx(file, &length) || length.QuadPart < static_cast<LONGLONG>(portfile::size))
        fail(path, "not a regular file of 4096 bytes");
    // Held while the program runs (the handle stays open): two servers on one file would both
    // drive its lines.
    OVERLAPPED hold{};
    hold.Offset = static_cast<DWORD>(portfile::holdbyte);
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &hold)) {
        DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            fail(path, "in use by another server");
        failwith(path, error);
    }
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(portfile::size), nullptr);
    if (!mapping)
        failwith(path, GetLastError());
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, portfile::size);
    if (!view)
        failwith(path, GetLastError());
    CloseHandle(mapping);
    return static_cast<unsigned char*>(view);
}
