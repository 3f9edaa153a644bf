// The cost of building a "$" listing, timed in-process: makelisting over each directory named
// on the command line, so that no link transfer enters the figure.
// Usage: fenneld-bench-listing RUNS DIR...   prints "DIR RUN MICROSECONDS LISTINGBYTES" lines.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "drive/drive.h"
#include "server/fenneld.h"

namespace {

double buildonce(std::size_t& bytes)
{
    unsigned char name[] = "$"; // makelisting may change the name in place
    auto start = std::chrono::steady_clock::now();
    int status = makelisting(0, name);
    auto end = std::chrono::steady_clock::now();
    if (status != 0) {
        std::fprintf(stderr, "makelisting answered status %d\n", status);
        std::exit(1);
    }
    bytes = buffbytes[0];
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
        if (chdir(home) != 0 || chdir(argv[arg]) != 0) {
            std::fprintf(stderr, "%s: %s\n", argv[arg], std::strerror(errno));
            return 1;
        }
        std::size_t bytes = 0;
        buildonce(bytes); // warm the directory cache
        for (int run = 0; run < runs; ++run) {
            double us = buildonce(bytes);
            std::printf("%s %d %.1f %zu\n", argv[arg], run, us, bytes);
        }
    }
    return 0;
}
