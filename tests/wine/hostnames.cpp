// The Windows host calls driven by name, for a native test that compares what they see and do
// with the Linux side of the same folder. Names and bytes come and go in hex, as the command
// line and standard output of a Windows program would pass other bytes through a code page.
// Each argument is one step:
//   chdir HEX, mkdir HEX, unlink HEX         the call's result
//   create HEX DATAHEX                       an O_CREAT|O_EXCL open, the bytes written
//   rename HEXFROM HEXTO                     the call's result
//   list                                     every entry: name, kind (entrykind), stamp's size and
//                                            write time, lstat's size, bytes read through fopen
//   cwd                                      getcwd's path
// A result is "ok" or the errno's name.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "platform/hostfs.h"

namespace {

std::string unhex(const char* text)
{
    std::string bytes;
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        bytes += static_cast<char>(std::strtoul(pair, nullptr, 16));
    }
    return bytes;
}

std::string hex(const std::string& bytes)
{
    std::string text;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text.empty() ? "-" : text;
}

const char* result(bool ok)
{
    if (ok)
        return "ok";
    switch (errno) {
    case EEXIST: return "EEXIST";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case ENOTDIR: return "ENOTDIR";
    case ENOTEMPTY: return "ENOTEMPTY";
    default: return "other";
    }
}

std::string readall(const char* name)
{
    std::string bytes;
    if (std::FILE* in = host.fopen(name, "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = host.fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, n);
        host.fclose(in);
    }
    return bytes;
}

bool create(const std::string& name, const std::string& data)
{
    int fd = host.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    std::FILE* out = fd >= 0 ? host.fdopen(fd, "wb") : nullptr;
    if (!out)
        return false;
    bool wrote = host.fwrite(data.data(), 1, data.size(), out) == data.size();
    return host.fclose(out) == 0 && wrote;
}

void list()
{
    DIR* dir = host.opendir(".");
    if (!dir) {
        std::printf("list %s\n", result(false));
        return;
    }
    while (struct dirent* entry = host.readdir(dir)) {
        unsigned kind = host.entrykind(dir, entry);
        hoststamp stamp{};
        bool stamped = host.entrystamp(dir, entry, entry->d_name, &stamp);
        struct stat status{};
        bool found = host.lstat(entry->d_name, &status) == 0;
        std::printf("entry %s %c %lld %lld %lld %s\n", hex(entry->d_name).c_str(),
                    kind == S_IFDIR ? 'd' : kind == S_IFREG ? 'f' : '?',
                    stamped ? static_cast<long long>(stamp.size) : -1LL, stamped ? stamp.modified : -1LL,
                    found ? static_cast<long long>(status.st_size) : -1LL,
                    kind == S_IFREG ? hex(readall(entry->d_name)).c_str() : "-");
    }
    std::printf("list %s\n", result(host.closedir(dir) == 0));
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string name = i + 1 < argc ? unhex(argv[i + 1]) : "";
        if (step == "list") {
            list();
        } else if (step == "cwd") {
            char path[1024];
            std::printf("cwd %s\n", host.getcwd(path, sizeof path) ? hex(path).c_str() : result(false));
        } else if (step == "create" && i + 2 < argc) {
            std::printf("create %s\n", result(create(name, unhex(argv[i + 2]))));
            i += 2;
        } else if (step == "rename" && i + 2 < argc) {
            std::printf("rename %s\n", result(host.rename(name.c_str(), unhex(argv[i + 2]).c_str()) == 0));
            i += 2;
        } else if ((step == "chdir" || step == "mkdir" || step == "unlink") && i + 1 < argc) {
            int done = step == "chdir"   ? host.chdir(name.c_str())
                       : step == "mkdir" ? host.mkdir(name.c_str(), 0755)
                                         : host.unlink(name.c_str());
            std::printf("%s %s\n", step.c_str(), result(done == 0));
            ++i;
        } else {
            std::printf("unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
