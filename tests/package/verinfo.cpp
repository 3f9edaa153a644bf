// A Windows helper of the package test: prints what Explorer shows of a program, from its
// version resource, one "key=value" line each, and what its manifest asks for.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The manifest resource, as text; "" when the file has none.
std::string manifest(const char* file)
{
    HMODULE module = LoadLibraryExA(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "";
    std::string text;
    if (HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24)))
        if (HGLOBAL loaded = LoadResource(module, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The value of attribute `name` in the first element `element` of the text.
std::string attribute(const std::string& text, const char* element, const char* name)
{
    std::size_t at = text.find(std::string("<") + element);
    if (at == std::string::npos)
        return "";
    std::size_t end = text.find('>', at);
    std::size_t key = text.find(std::string(" ") + name + "=\"", at);
    if (key == std::string::npos || key > end)
        return "";
    key += std::strlen(name) + 3;
    return text.substr(key, text.find('"', key) - key);
}

} // namespace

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
    // The strings are under the first language and code page the translation table names.
    WORD* translation = nullptr;
    char block[32] = "040904B0";
    if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        translation && length >= 4)
        std::snprintf(block, sizeof block, "%04X%04X", translation[0], translation[1]);
    const char* keys[] = {"FileDescription", "FileVersion", "ProductName", "ProductVersion", "OriginalFilename"};
    for (const char* key : keys) {
        char path[128];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", block, key);
        char* value = nullptr;
        if (VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%s=%s\n", key, value);
    }
    std::string text = manifest(argv[1]);
    if (!text.empty())
        std::printf("manifest=%s %s %s\n", attribute(text, "assemblyIdentity", "name").c_str(),
                    attribute(text, "assemblyIdentity", "version").c_str(),
                    attribute(text, "requestedExecutionLevel", "level").c_str());
    return 0;
}
