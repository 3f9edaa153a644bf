// The cost of requests inside archives, timed in-process: "$" of a ZIP of many members, and a CD
// into a D64 inside a ZIP with the first and second LOAD of a file from it, against the same
// three on the same D64 unzipped, in the same run. Before each run the ZIP's modification time
// moves on, so that its first LOAD inflates the D64 afresh (what the member cache keeps is of
// the archive as it was). The opens and closes go through the server as the link hands them;
// the reads through the channel as the read request makes them, without the transfer.
// Last a D81 inside a ZIP is entered and listed, and the process's peak resident memory taken.
// Usage: fenneld-bench-archives RUNS DIR   (DIR holds many.zip, bench.zip holding bench.d64 with
// a file BIG, plain.d64, the same image, and big.zip holding disk.d81)
// prints "KIND RUN MICROSECONDS" lines: list, zipcd, zipfirst, zipsecond, plaincd, plainfirst,
// plainsecond; and "peak KIB" at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "link/memlink.h"
#include "server/fenneld.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

using clock_ = std::chrono::steady_clock;

double since(clock_::time_point start)
{
    return std::chrono::duration<double, std::micro>(clock_::now() - start).count();
}

unsigned char request(const std::vector<std::uint8_t>& frame)
{
    memlink::feed(frame);
    memlink::serve(dispatch);
    std::vector<std::uint8_t> sent = memlink::take();
    return sent.empty() ? 0xFF : sent[0];
}

[[noreturn]] void fail(const std::string& what)
{
    const auto* line = reinterpret_cast<const char*>(buffer[errorchannel].data());
    std::fprintf(stderr, "%s: %.*s\n", what.c_str(), static_cast<int>(buffbytes[errorchannel]), line);
    std::exit(1);
}

unsigned char openchannel(int channel, const std::string& name)
{
    std::vector<std::uint8_t> frame{0x4F, static_cast<std::uint8_t>(channel)};
    frame.insert(frame.end(), name.begin(), name.end());
    frame.push_back(0x00);
    return request(frame);
}

void closechannel(int channel) { request({0x43, static_cast<std::uint8_t>(channel), 0x00}); }

// A drive command on channel 15, which must answer 00.
double command(const std::string& text)
{
    auto start = clock_::now();
    openchannel(15, text);
    double us = since(start);
    if (std::strncmp(reinterpret_cast<const char*>(buffer[errorchannel].data()), "00,", 3) != 0)
        fail(text);
    closechannel(15);
    return us;
}

// A LOAD of the file: the open, every read to its end, the close.
double load(const std::string& name, std::size_t& bytes)
{
    auto start = clock_::now();
    if (openchannel(0, name) != openreply::opened)
        fail("LOAD " + name);
    bytes = 0;
    for (;;) {
        const unsigned char* data = nullptr;
        unsigned char status = readreply::more;
        bytes += channelmode[0]->read(0, 254, data, status);
        channelmode[0]->readanswered(0);
        if (status != readreply::more)
            break;
    }
    closechannel(0);
    return since(start);
}

long peakkib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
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
    std::size_t expected = 0, got = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = clock_::now();
        if (openchannel(0, "$MANY/") != openreply::opened)
            fail("$ of many.zip");
        std::printf("list %d %.1f\n", run, since(start));
        closechannel(0);

        struct timeval now[2];
        gettimeofday(&now[0], nullptr);
        now[0].tv_sec += run + 1;
        now[1] = now[0];
        if (utimes("bench.zip", now) != 0)
            fail("the ZIP's time");
        std::printf("zipcd %d %.1f\n", run, command("CD:BENCH/BENCH"));
        std::printf("zipfirst %d %.1f\n", run, load("BIG", expected));
        std::printf("zipsecond %d %.1f\n", run, load("BIG", got));
        if (got != expected || got == 0)
            fail("the second LOAD");
        command("CD\x5f");
        command("CD\x5f");
        std::printf("plaincd %d %.1f\n", run, command("CD:PLAIN"));
        std::printf("plainfirst %d %.1f\n", run, load("BIG", got));
        std::printf("plainsecond %d %.1f\n", run, load("BIG", got));
        if (got != expected)
            fail("the unzipped image's LOAD");
        command("CD\x5f");
    }
    command("CD:BIG/DISK");
    if (openchannel(0, "$") != openreply::opened)
        fail("$ of the D81 in a ZIP");
    closechannel(0);
    std::printf("peak %ld\n", peakkib());
    return 0;
}
