// A Windows helper of the package test: prints what Explorer shows of a program, from its
// version resource, one "key=value" line each.
#include <cstdio>
#include <vector>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0)
        return 1;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data()))
        return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        std::printf("fixed=%lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                    fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
    const char* keys[] = {"FileDescription", "FileVersion", "ProductName", "ProductVersion", "OriginalFilename"};
    for (const char* key : keys) {
        char path[128];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", key);
        char* value = nullptr;
        if (VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s=%s\n", key, value);
    }
    return 0;
}
