// The benchmark's client: the project's client library played as fast as it goes, driven one
// command per line on standard input so that the benchmark can attach its counters between
// the requests. Every answer is one line: "ok ..." or the reason it failed.
//
//   fenneld-bench-client --cable wa|wb|wc|wd|nib --portfile FILE    (prints "ok")
//   fenneld-bench-client --pty                                       (prints "ok DEVICE")
//   fenneld-bench-client --pingpong FILE COUNT CPU CPU   round trips per second of the register
//                                   file between two processes on those processors: the ceiling
//                                   of a cable whose every step waits for the other side
//
//   open CH NAME          the open request; answers the status byte
//   load CH CHUNK FILE    read requests of CHUNK bytes to the end; checks the bytes against FILE;
//                         answers seconds and bytes
//   save CH CHUNK FILE    write requests of at most CHUNK bytes with FILE's content
//   drain CH              read requests of 64 KiB to the end; answers the bytes
//   relopen CH LENGTH NAME   the open of the relative file NAME,L with records of LENGTH bytes
//   recwrite CH LENGTH FILE  a P to record 1, then FILE's bytes as records of LENGTH bytes, one
//                         write request a record; answers seconds and bytes
//   recread CH LENGTH FILE   a P to record 1, then one read request a record, checked against
//                         FILE's records (each must end in a byte that is not 0x00)
//   close CH              the close request
//   paced CH GAPMS COUNT  COUNT one-byte read requests, each after a pause of GAPMS ms since the
//                         last one ended; answers the seconds of the whole series and the
//                         microseconds of each request, from its request signal to its status byte
//   quit
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/link.h"
#include "client/portfile.h"
#include "client/requests.h"

namespace {

using clock = std::chrono::steady_clock;
constexpr int timeoutms = 3000;

std::unique_ptr<client::link> peer; // the server at the other end

std::vector<std::uint8_t> slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool fail(const std::string& why)
{
    std::printf("error %s\n", why.c_str());
    return false;
}

std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>(v >> 8 & 0xFF); }

bool openchannel(int channel, const std::string& name, int& status)
{
    std::vector<std::uint8_t> header{static_cast<std::uint8_t>(channel)};
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(0);
    std::uint8_t answer = 0;
    if (!client::sendframe(*peer, client::buildframe(client::cmd_open, header, false, false)) ||
        !peer->get(answer))
        return fail("open: no answer");
    status = answer;
    return true;
}

// One read request; appends the data and gives the status byte. A count field of 0xFFFF
// carries 65,536 bytes, as the server answers a request of length 0 (64 KiB).
bool readblock(int channel, unsigned length, std::vector<std::uint8_t>& data, std::uint8_t& status)
{
    const std::uint8_t header[] = {static_cast<std::uint8_t>(channel), lo(length), hi(length)};
    std::uint8_t ack = 0, countlo = 0, counthi = 0;
    if (!client::sendframe(*peer, client::buildframe(client::cmd_read, header, false)) ||
        !peer->get(ack) || !peer->get(countlo) || !peer->get(counthi))
        return fail("read: no reply");
    if (ack != 0x00)
        return fail("read: acknowledgement " + std::to_string(ack));
    unsigned count = ~(unsigned{counthi} << 8 | countlo) & 0xFFFF;
    if (count == 0)
        count = 65536;
    std::size_t at = data.size();
    data.resize(at + count);
    for (std::size_t i = 0; i < count; ++i)
        if (!peer->get(data[at + i]))
            return fail("read: data stopped");
    if (!peer->get(status))
        return fail("read: no status");
    return true;
}

bool writeblock(int channel, const std::uint8_t* bytes, unsigned length)
{
    const std::uint8_t header[] = {static_cast<std::uint8_t>(channel), lo(length), hi(length)};
    std::uint8_t ack = 0, status = 0;
    if (!client::sendframe(*peer, client::buildframe(client::cmd_write, header, false)) || !peer->get(ack))
        return fail("write: no acknowledgement");
    if (ack != 0x00)
        return fail("write: refused with " + std::to_string(ack));
    for (unsigned i = 0; i < length; ++i)
        if (!peer->put(bytes[i]))
            return fail("write: data not taken");
    if (!peer->put(0x00) || !peer->get(status))
        return fail("write: no status");
    if (status != 0x00)
        return fail("write: status " + std::to_string(status));
    return true;
}

// The P command on channel 15: the channel's record, at its first byte.
bool position(int channel, unsigned record)
{
    const std::uint8_t text[] = {'P', static_cast<std::uint8_t>(0x60 + channel), lo(record), hi(record), 1};
    return writeblock(15, text, sizeof text);
}

double seconds(clock::time_point since) { return std::chrono::duration<double>(clock::now() - since).count(); }

// Requests after pauses: what a program that stops between its requests (a game between levels,
// a BBS between records) waits for each. The pause is slept, not spun, so that this side leaves
// the processors alone as such a program would.
bool paced(int channel, unsigned gapms, unsigned count)
{
    std::vector<long long> took; // microseconds of each request
    std::vector<std::uint8_t> data;
    auto start = clock::now(), ended = start;
    for (unsigned i = 0; i < count; ++i) {
        auto until = ended + std::chrono::milliseconds(gapms);
        while (clock::now() < until)
            std::this_thread::sleep_until(until);
        auto began = clock::now();
        std::uint8_t status = 0;
        data.clear();
        if (!readblock(channel, 1, data, status))
            return false;
        ended = clock::now();
        took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(ended - began).count());
    }
    std::printf("ok %.6f", seconds(start));
    for (long long us : took)
        std::printf(" %lld", us);
    std::printf("\n");
    return true;
}

// The reads of a LOAD (or of a listing) until the server says the end was reached.
bool readtoend(int channel, unsigned chunk, std::vector<std::uint8_t>& data)
{
    std::uint8_t status = 0x00;
    while (status == 0x00)
        if (!readblock(channel, chunk == 65536 ? 0 : chunk, data, status))
            return false;
    return true;
}

bool command(const std::string& line)
{
    std::istringstream words(line);
    std::string verb, name, file;
    int channel = 0;
    unsigned chunk = 65536;
    words >> verb >> channel;
    if (verb == "open") {
        words >> name;
        int status = 0;
        if (!openchannel(channel, name, status))
            return false;
        std::printf("ok %d\n", status);
    } else if (verb == "load") {
        words >> chunk >> file;
        std::vector<std::uint8_t> expected = slurp(file), data;
        data.reserve(expected.size() + 65536);
        auto start = clock::now();
        if (!readtoend(channel, chunk, data))
            return false;
        double took = seconds(start);
        if (data.size() != expected.size() || std::memcmp(data.data(), expected.data(), data.size()) != 0)
            return fail("load: " + std::to_string(data.size()) + " bytes received, not the file's " +
                        std::to_string(expected.size()));
        std::printf("ok %.6f %zu\n", took, data.size());
    } else if (verb == "save") {
        words >> chunk >> file;
        std::vector<std::uint8_t> bytes = slurp(file);
        chunk = chunk > 65535 ? 65535 : chunk; // a write request moves at most 65,535 bytes
        auto start = clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            auto n = static_cast<unsigned>(bytes.size() - at < chunk ? bytes.size() - at : chunk);
            if (!writeblock(channel, bytes.data() + at, n))
                return false;
        }
        std::printf("ok %.6f %zu\n", seconds(start), bytes.size());
    } else if (verb == "relopen") {
        words >> chunk >> name;
        name += ",L,";
        name += static_cast<char>(chunk);
        int status = 0;
        if (!openchannel(channel, name, status))
            return false;
        std::printf("ok %d\n", status);
    } else if (verb == "recwrite" || verb == "recread") {
        words >> chunk >> file;
        std::vector<std::uint8_t> bytes = slurp(file), data;
        if (chunk == 0 || chunk > 254 || bytes.size() % chunk != 0)
            return fail(verb + ": the file is no whole number of records");
        auto start = clock::now();
        if (!position(channel, 1))
            return false;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            std::uint8_t status = 0;
            if (verb == "recwrite" ? !writeblock(channel, bytes.data() + at, chunk)
                                   : !readblock(channel, chunk, data, status))
                return false;
        }
        if (verb == "recread" && data != bytes)
            return fail("recread: the records differ from the file's");
        std::printf("ok %.6f %zu\n", seconds(start), bytes.size());
    } else if (verb == "drain") {
        std::vector<std::uint8_t> data;
        if (!readtoend(channel, 65535, data))
            return false;
        std::printf("ok %zu\n", data.size());
    } else if (verb == "paced") {
        unsigned gapms = 0, count = 0;
        words >> gapms >> count;
        if (!paced(channel, gapms, count))
            return false;
    } else if (verb == "close") {
        auto ack = client::closechannel(*peer, channel, false);
        if (!ack)
            return fail("close: no answer");
        std::printf("ok %d\n", *ack);
    } else {
        return fail("unknown command " + verb);
    }
    return true;
}

// One side stores a value in the status byte, the other echoes it into the control byte, as a
// client's line change and the server's answer travel over the virtual cable. Both spin.
void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

bool pingpong(const std::string& file, long count, int cpu, int echocpu)
{
    client::portmap regs;
    if (!client::createportfile(file) || !regs.map(file))
        return fail("pingpong: cannot map " + file);
    // Neither side may spin on for good when the other is gone.
    auto limit = clock::now() + std::chrono::seconds(30);
    pid_t echo = fork();
    if (echo < 0)
        return fail("pingpong: cannot fork");
    if (echo == 0) {
        pin(echocpu);
        unsigned char last = 0;
        for (long i = 0; i < count; ++i) {
            unsigned char v;
            for (unsigned polls = 0; (v = regs.load(portfile::status)) == last; ++polls)
                if (polls % 4096 == 4095 && clock::now() > limit)
                    _exit(1);
            regs.store(portfile::control, v);
            last = v;
        }
        _exit(0);
    }
    pin(cpu);
    auto start = clock::now();
    for (long i = 0; i < count; ++i) {
        auto v = static_cast<unsigned char>(i % 255 + 1); // never the value before
        regs.store(portfile::status, v);
        for (unsigned polls = 0; regs.load(portfile::control) != v; ++polls) {
            if (polls % 4096 == 4095 && clock::now() > limit) {
                kill(echo, SIGKILL);
                waitpid(echo, nullptr, 0);
                return fail("pingpong: no echo");
            }
        }
    }
    double took = seconds(start);
    waitpid(echo, nullptr, 0);
    std::printf("ok %.0f\n", static_cast<double>(count) / took);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cable, portfile;
    bool pty = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--cable" && i + 1 < argc)
            cable = argv[++i];
        else if (arg == "--portfile" && i + 1 < argc)
            portfile = argv[++i];
        else if (arg == "--pty")
            pty = true;
        else if (arg == "--pingpong" && i + 4 < argc)
            return pingpong(argv[i + 1], std::atol(argv[i + 2]), std::atoi(argv[i + 3]), std::atoi(argv[i + 4])) ? 0 : 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string device;
    if (pty) {
        peer = client::openpseudoserial(device, timeoutms);
    } else if (cable == "nib") {
        if (client::createportfile(portfile))
            peer = client::opennibble(portfile, timeoutms);
    } else if (cable.size() == 2 && cable[0] == 'w') {
        if (client::createportfile(portfile))
            peer = client::openclocked(static_cast<char>(cable[1] - 'a' + 'A'), portfile, timeoutms);
    }
    if (!peer) {
        std::printf("error cannot open the link\n");
        return 1;
    }
    std::printf("ok %s\n", device.c_str());
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        if (!command(line))
            return 1;
    return 0;
}
