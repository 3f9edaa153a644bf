// The cost of building a "$" listing, timed in-process: makelisting over each directory named
// on the command line, so that no link transfer enters the figure. A name ending in ".d64" is a
// disk image: its own directory is listed, as "$NAME/" from the directory that holds it. Beside
// each listing, in the same run, the bare read of the directory's names (opendir, readdir,
// closedir and nothing else) and the resolution of a CD to a directory "sub" in it.
// Usage: fenneld-bench-listing RUNS DIR...   prints "KIND DIR RUN MICROSECONDS LISTINGBYTES"
// lines, KIND one of listing, names, resolve (their byte counts 0).
#include <cctype>
#include <chrono>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "drive/drive.h"
#include "server/fenneld.h"

namespace {

double buildonce(const std::string& text, std::size_t& bytes)
{
    unsigned char name[256]; // makelisting may change the name in place
    std::snprintf(reinterpret_cast<char*>(name), sizeof name, "%s", text.c_str());
    auto start = std::chrono::steady_clock::now();
    int status = makelisting(0, name).status;
    auto end = std::chrono::steady_clock::now();
    if (status != 0) {
        std::fprintf(stderr, "makelisting answered status %d\n", status);
        std::exit(1);
    }
    bytes = buffbytes[0];
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// Only the names: what a search of the directory cannot do with less.
double readnames(std::size_t& names)
{
    auto start = std::chrono::steady_clock::now();
    names = 0;
    if (DIR* dir = opendir(".")) {
        while (readdir(dir))
            ++names;
        closedir(dir);
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The resolution CD:SUB makes, without the change of directory.
double resolveonce()
{
    unsigned char spec[] = ":SUB";
    char path[hostpathsize];
    auto start = std::chrono::steady_clock::now();
    resolv_path(spec, path, 1);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS DIR...\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    char home[4096];
    if (!getcwd(home, sizeof home))
        return 1;
    seterror(73, 0);
    for (int arg = 2; arg < argc; ++arg) {
        std::string dir = argv[arg], name = "$";
        if (dir.size() > 4 && dir.compare(dir.size() - 4, 4, ".d64") == 0) {
            std::size_t slash = dir.rfind('/');
            std::string image = dir.substr(slash == std::string::npos ? 0 : slash + 1);
            dir = slash == std::string::npos ? "." : dir.substr(0, slash);
            for (char c : image.substr(0, image.size() - 4))
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            name += "/";
        }
        if (chdir(home) != 0 || chdir(dir.c_str()) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[arg], std::strerror(errno));
            return 1;
        }
        std::size_t bytes = 0, names = 0;
        buildonce(name, bytes); // warm the directory cache
        bool image = name != "$";
        for (int run = 0; run < runs; ++run) {
            if (!image) {
                double us = readnames(names);
                std::printf("names %s %d %.1f 0\n", argv[arg], run, us);
                us = resolveonce();
                std::printf("resolve %s %d %.1f 0\n", argv[arg], run, us);
            }
            double us = buildonce(name, bytes);
            std::printf("listing %s %d %.1f %zu\n", argv[arg], run, us, bytes);
        }
    }
    return 0;
}
