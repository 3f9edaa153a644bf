// The cost of a request in a folder, timed in-process: the open request as the link hands it
// to the server (an in-memory link, so no transfer enters the figure), on channel 0 as a LOAD
// makes it, of a file by its listed name and of "$", each closed after its timing. Warm first
// (the files' pages cached, after one request of each kind untimed), then cold: right before
// each cold request every file of the folder has its cached pages dropped with
// posix_fadvise(POSIX_FADV_DONTNEED), and the files that still have a page in memory are counted
// with mincore, both outside the timing (without root only the files' own pages can be dropped:
// the directory and the inodes stay cached).
// Usage: fenneld-bench-requests RUNS COLDRUNS DIR NAME [DIR NAME]...
// prints "KIND DIR RUN MICROSECONDS BYTES" lines: KIND load or list, warm, coldload or coldlist,
// BYTES the listing's (0 for a load); and "dropped DIR RUN MICROSECONDS RESIDENT" before each
// cold request, RESIDENT the folder's files with a page still in memory after the drop.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "link/memlink.h"
#include "server/fenneld.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

constexpr std::uint8_t loadchannel = 0;

// The open request's reply byte; exits when the server answered anything but a single byte.
unsigned char request(const std::vector<std::uint8_t>& frame, double* us)
{
    memlink::feed(frame);
    auto start = std::chrono::steady_clock::now();
    memlink::serve(dispatch);
    auto end = std::chrono::steady_clock::now();
    if (us)
        *us = std::chrono::duration<double, std::micro>(end - start).count();
    std::vector<std::uint8_t> sent = memlink::take();
    if (sent.size() != 1) {
        std::fprintf(stderr, "the server sent %zu bytes for one request\n", sent.size());
        std::exit(1);
    }
    return sent[0];
}

// One timed open of name on channel 0, then its untimed close; the listing's bytes for "$".
double openonce(const std::string& name, std::size_t& bytes)
{
    std::vector<std::uint8_t> open{0x4F, loadchannel};
    open.insert(open.end(), name.begin(), name.end());
    open.push_back(0x00);
    double us = 0;
    unsigned char status = request(open, &us);
    if (status != openreply::opened) {
        const auto* line = reinterpret_cast<const char*>(buffer[errorchannel].data());
        std::fprintf(stderr, "open \"%s\": status %d: %.*s\n", name.c_str(), status,
                     static_cast<int>(buffbytes[errorchannel]), line);
        std::exit(1);
    }
    bytes = name == "$" ? buffbytes[loadchannel] : 0;
    request({0x43, loadchannel, 0x00}, nullptr);
    return us;
}

[[noreturn]] void fail(const char* what, const char* name, int error)
{
    std::fprintf(stderr, "%s %s: %s\n", what, name, std::strerror(error));
    std::exit(1);
}

// Whether any page of the open file is in memory.
bool cached(int fd, std::size_t length, const char* name)
{
    if (length == 0)
        return false;
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        fail("mmap", name, errno);
    auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((length + page - 1) / page);
    if (mincore(map, length, pages.data()) != 0)
        fail("mincore", name, errno);
    munmap(map, length);
    return std::any_of(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
}

// Drop the cached pages of every file of the current directory; the files that still have a
// page in memory afterwards.
std::size_t dropall(double& us)
{
    auto start = std::chrono::steady_clock::now();
    std::size_t resident = 0;
    DIR* dir = opendir(".");
    if (!dir)
        fail("opendir", ".", errno);
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        int fd = ::open(e->d_name, O_RDONLY | O_NOFOLLOW);
        if (fd < 0)
            fail("open", e->d_name, errno);
        struct stat st{};
        if (fstat(fd, &st) != 0)
            fail("fstat", e->d_name, errno);
        if (S_ISREG(st.st_mode)) {
            if (int failed = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED))
                fail("posix_fadvise", e->d_name, failed);
            resident += cached(fd, static_cast<std::size_t>(st.st_size), e->d_name);
        }
        ::close(fd);
    }
    closedir(dir);
    us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return resident;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: %s RUNS COLDRUNS DIR NAME [DIR NAME]...\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]), coldruns = std::atoi(argv[2]);
    char home[4096];
    if (!getcwd(home, sizeof home))
        return 1;
    seterror(73, 0);
    closeallchannels();
    for (int arg = 3; arg < argc; arg += 2) {
        const char* dir = argv[arg];
        std::string name = argv[arg + 1];
        if (chdir(home) != 0 || chdir(dir) != 0) {
            std::fprintf(stderr, "%s: %s\n", dir, std::strerror(errno));
            return 1;
        }
        std::size_t bytes = 0;
        openonce(name, bytes); // whatever the drive keeps of a folder it has served, it has
        openonce("$", bytes);
        for (int run = 0; run < runs; ++run) {
            double us = openonce(name, bytes);
            std::printf("load %s %d %.1f 0\n", dir, run, us);
            us = openonce("$", bytes);
            std::printf("list %s %d %.1f %zu\n", dir, run, us, bytes);
        }
        const std::pair<const char*, std::string> cold[] = {{"coldload", name}, {"coldlist", "$"}};
        for (int run = 0; run < coldruns; ++run) {
            for (const auto& [kind, what] : cold) {
                double dropus = 0;
                std::size_t resident = dropall(dropus);
                std::printf("dropped %s %d %.1f %zu\n", dir, run, dropus, resident);
                double us = openonce(what, bytes);
                std::printf("%s %s %d %.1f %zu\n", kind, dir, run, us, bytes);
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
