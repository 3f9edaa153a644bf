// The cost of reaching a record of a relative file inside an image, timed in-process: a blank
// D71 and a D81 formatted in a temporary directory, a relative file of 254-byte records grown
// to 700 data sectors through the drive, then P to its last record and the read of it, timed,
// with the sector reads they make counted through the host seam.
// Usage: fenneld-bench-relative RUNS DIR   prints "relative KIND RUN MICROSECONDS READS" lines.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "drive/dirops.h"
#include "drive/image/image.h"
#include "drive/relfile.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

constexpr unsigned records = 700; // one a data sector
constexpr int channel = 2;

hostcalls real;
unsigned long reads = 0;

long countedpread(int fd, void* data, std::size_t count, long long offset)
{
    ++reads;
    return real.pread(fd, data, count, offset);
}

const imagekind* kindnamed(const char* type)
{
    for (const auto& kind : imagekinds)
        if (std::strcmp(kind.type, type) == 0 && kind.tracks)
            return &kind;
    return nullptr;
}

bool blank(const std::string& name, const imagekind& kind)
{
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, kind.sizes[0]) != 0)
        return false;
    diskimage d{hoststorage(fd), &kind};
    static const unsigned char title[] = "BENCH", id[] = "BE";
    bool ok = imageformat(d, title, id, false);
    ::close(fd);
    return ok;
}

bool openbook(const std::string& path)
{
    filespec spec{};
    std::strcpy(reinterpret_cast<char*>(spec.name), "BOOK");
    std::strcpy(reinterpret_cast<char*>(spec.type), "*");
    spec.mode = 'R';
    spec.relative = true;
    spec.recordlength = longestrecord;
    return opsfor(path.c_str()).open(channel, path.c_str(), spec, false).status != openreply::failed &&
           channelmode[channel] == &relfilechannel;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || chdir(argv[2]) != 0) {
        std::fprintf(stderr, "usage: %s RUNS DIR\n", argv[0]);
        return 2;
    }
    int runs = std::atoi(argv[1]);
    closeallchannels();
    for (const char* type : {"D71", "D81"}) {
        const imagekind* kind = kindnamed(type);
        std::string image = std::string("bench.") + (type[1] == '7' ? "d71" : "d81"), path = image + "/";
        if (!kind || !blank(image, *kind) || !openbook(path)) {
            std::fprintf(stderr, "%s: no relative file could be made\n", type);
            return 1;
        }
        const unsigned char last[] = "THE LAST RECORD";
        channelmode[channel]->position(channel, records, 1);
        if (!channelmode[channel]->write(channel, last, sizeof last - 1)) {
            std::fprintf(stderr, "%s: the file could not grow to %u records\n", type, records);
            return 1;
        }
        channelmode[channel]->close(channel);
        if (!openbook(path))
            return 1;
        real = host;
        host.pread = countedpread;
        for (int run = 0; run < runs; ++run) {
            reads = 0;
            const unsigned char* data = nullptr;
            unsigned char status = 0;
            auto start = std::chrono::steady_clock::now();
            channelmode[channel]->position(channel, records, 1);
            std::size_t got = channelmode[channel]->read(channel, 254, data, status);
            auto end = std::chrono::steady_clock::now();
            channelmode[channel]->readanswered(channel);
            if (got != sizeof last - 1 || std::memcmp(data, last, got) != 0) {
                std::fprintf(stderr, "%s: the last record reads wrong\n", type);
                return 1;
            }
            std::printf("relative %s %d %.1f %lu\n", type, run,
                        std::chrono::duration<double, std::micro>(end - start).count(), reads);
        }
        host = real;
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }
    return 0;
}
