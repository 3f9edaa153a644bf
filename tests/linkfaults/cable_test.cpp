// Link faults over the real programs: on the virtual cable the client stops clocking at every
// byte of each request, and on the clocked-bit cable asserts the request line at every bit of
// every byte; on the serial line it stops sending at every byte. Afterwards the host files, the channel's state (seen by
// what the next read gets) and the error channel are what the request had reached, and the
// next request is served.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "tests/e2e/harness.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// One byte of an exchange: sent by the client, or expected from the server.
struct step {
    bool put;
    std::uint8_t byte;
};

enum class effect { opened, created, consumed, written, closed };

struct scenario {
    const char* name;
    bool crc;
    std::vector<bytes> scene; // open requests served whole before, each answered by one byte
    std::vector<step> steps;
    std::size_t boundary; // a fault at this step or later leaves the request's effect in place
    effect what;
};

std::vector<step> frame(std::uint8_t command, bytes header, bool crc, bool trailing, std::size_t answers)
{
    bytes f = client::buildframe(command, header, crc, crc || trailing);
    std::vector<step> steps;
    for (auto b : f)
        steps.push_back({true, b});
    for (std::size_t i = 0; i < answers; ++i)
        steps.push_back({false, 0});
    return steps;
}

// The header of an open: channel, name, zero byte.
bytes openheader(std::uint8_t channel, const char* name)
{
    std::size_t length = std::strlen(name);
    bytes b;
    b.reserve(length + 2);
    b.push_back(channel);
    b.insert(b.end(), name, name + length);
    b.push_back(0);
    return b;
}

std::vector<scenario> scenarios()
{
    std::vector<scenario> all;
    for (bool crc : {false, true}) {
        auto open0 = frame(0x4F, openheader(0, "GAME"), crc, false, 1);
        all.push_back({"open for reading", crc, {}, open0, open0.size() - 1, effect::opened});
        auto open1 = frame(0x4F, openheader(1, "NEW"), crc, false, 1);
        all.push_back({"open for writing", crc, {}, open1, open1.size() - 1, effect::created});

        auto read = frame(0x52, {0, 4, 0}, crc, true, 3 + 4 + (crc ? 1 : 0) + 1);
        std::size_t ack = read.size() - (3 + 4 + (crc ? 1 : 0) + 1);
        all.push_back({"read", crc, {client::buildframe(0x4F, openheader(0, "GAME"), false, false)},
                       read, ack + 1, effect::consumed});

        auto write = frame(0x57, {1, 3, 0}, crc, true, 1);
        for (std::uint8_t b : {'A', 'B', 'C'})
            write.push_back({true, b});
        if (crc)
            write.push_back({true, client::crcof(bytes{'A', 'B', 'C'})});
        write.push_back({true, 0x00});
        write.push_back({false, 0});
        all.push_back({"write", crc, {client::buildframe(0x4F, openheader(1, "NEW"), false, false)},
                       write, write.size() - 1, effect::written});

        auto close = frame(0x43, {0}, crc, true, 1);
        all.push_back({"close", crc, {client::buildframe(0x4F, openheader(0, "GAME"), false, false)},
                       close, close.size() - 1, effect::closed});
    }
    return all;
}

struct fault {
    std::size_t at; // step index
    int bit;        // -1: the client stops; else the request line is asserted at this bit
};

// One program for one scenario, taken through every fault in turn.
class runner {
public:
    runner(e2e::target t, const scenario& s) : server(std::move(t)), sc(s) {}

    bool start()
    {
        if (!server.start())
            return false;
        server.link().settimeout(3000);
        std::ofstream(server.workpath("game.prg"), std::ios::binary) << "LOADME";
        return true;
    }

    // Run one fault; returns a description of what went wrong, empty when all held.
    std::string run(const fault& f)
    {
        client::link& l = server.link();
        // Start from no open channel, no new file, and "00, OK" on the error channel.
        if (!answer(client::closeframe(0, false), 1) || !answer(client::closeframe(1, false), 1))
            return "the reset was not served";
        std::filesystem::remove(server.workpath("new,prg"));
        errorchannel(); // read whole, the line becomes "00, OK"
        for (const auto& request : sc.scene)
            if (!answer(request, 1))
                return "the scene was not served";

        int timeouts = server.count("Timeout."); // it may end an open's line
        bool ok = l.request();
        for (std::size_t i = 0; ok && i <= f.at; ++i) {
            if (i == f.at) {
                client::fault injected{f.bit < 0 ? client::fault::stopafter : client::fault::assertrequest,
                                       f.bit < 0 ? 3 : f.bit};
                if (!l.inject(injected)) {
                    // A link without faults (the serial line) stops by sending nothing more.
                    l.send();
                    break;
                }
            }
            std::uint8_t byte = sc.steps[i].byte;
            ok = sc.steps[i].put ? l.put(byte) : (l.send() && l.get(byte));
        }
        // The server gives up on the request: by the deadline when the client stopped, at
        // once when it asserted the request line.
        if (f.bit < 0 && !server.waitlog("Timeout.", timeouts + 1, 5000))
            return "no timeout after the client stopped";

        std::string line = errorchannel();
        if (line != "00, OK,000,000,000\r") {
            auto lines = server.loglines();
            std::string tail;
            for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
                tail += " | " + lines[i];
            return "error channel afterwards: " + line + tail;
        }
        bool expected = f.at >= sc.boundary;
        bool happened = false;
        // A SAVE is under its name once it is closed.
        if ((sc.what == effect::created || sc.what == effect::written) && !answer(client::closeframe(1, false), 1))
            return "the close afterwards was not served";
        switch (sc.what) {
        case effect::opened:
        case effect::closed:
            happened = (readfour() == "LOAD") == (sc.what == effect::opened);
            break;
        case effect::consumed:
            happened = readfour() == "ME";
            break;
        case effect::created:
            happened = std::filesystem::exists(server.workpath("new,prg"));
            break;
        case effect::written: {
            std::ifstream in(server.workpath("new,prg"), std::ios::binary);
            happened = std::string(std::istreambuf_iterator<char>(in), {}) == "ABC";
            break;
        }
        }
        if (happened != expected)
            return happened ? "the request took effect though it was broken off before its point"
                            : "the request lost its effect";
        return {};
    }

    e2e::server server;

private:
    const scenario& sc;

    // A whole request and its answer of n bytes; false when the server did not serve it.
    bool answer(const bytes& request, std::size_t n, bytes* reply = nullptr)
    {
        client::link& l = server.link();
        if (!client::sendframe(l, request) || !l.send())
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = 0;
            if (!l.get(b))
                return false;
            if (reply)
                reply->push_back(b);
        }
        return true;
    }

    // A read request: the data it delivers; "?" when the reply is not well formed.
    std::string readblock(int channel, unsigned length)
    {
        bytes reply;
        const bytes header = {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(length), 0};
        if (!answer(client::buildframe(0x52, header, false), 3, &reply) ||
            reply[0] != 0x00)
            return "?";
        std::size_t count = static_cast<std::uint16_t>(~(reply[1] | reply[2] << 8));
        if (count > length)
            return "?";
        bytes rest;
        if (!fetch(count + 1, rest))
            return "?";
        return std::string(rest.begin(), rest.end() - 1);
    }

    bool fetch(std::size_t n, bytes& out)
    {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = 0;
            if (!server.link().get(b))
                return false;
            out.push_back(b);
        }
        return true;
    }

    std::string readfour() { return readblock(0, 4); }

    std::string errorchannel()
    {
        bytes status;
        bytes open = {0x0F, 0x00};
        if (!answer(client::buildframe(0x4F, open, false, false), 1, &status) || status[0] != 0x02)
            return "?";
        return readblock(15, 255);
    }
};

struct linkcase {
    e2e::target target;
    bool aborts; // assert the request line at every bit too
};

void runall(const linkcase& lc)
{
    auto all = scenarios();
    std::mutex lock;
    std::vector<std::string> failures;
    std::atomic<int> faults{0};
    // One program per scenario, a few at a time. Much of a run is waiting, when neither end
    // spins: for the server's deadline after the client stops, for the client's hold of the
    // request line after an abort. One pair per processor keeps the processors busy (a pair
    // takes under one) without starving a pair that is exchanging bytes.
    std::atomic<std::size_t> next{0};
    auto serve = [&](const scenario& sc) {
        runner r(lc.target, sc);
        if (!r.start()) {
            std::lock_guard g(lock);
            failures.push_back(std::string(sc.name) + ": the program did not start");
            return;
        }
        for (std::size_t at = 1; at < sc.steps.size(); ++at) {
            std::vector<int> bits{-1};
            if (lc.aborts)
                bits.insert(bits.end(), {7, 6, 5, 4, 3, 2, 1, 0});
            for (int bit : bits) {
                if (!sc.steps[at].put && lc.target.name == "com")
                    continue; // a pseudo-terminal always takes what the server sends
                // Receiving, the server has looked at the line for the last time before
                // bit 0 is answered: an abort there is no abort within the byte.
                if (!sc.steps[at].put && bit == 0)
                    continue;
                std::string what = r.run({at, bit});
                ++faults;
                if (!what.empty()) {
                    std::lock_guard g(lock);
                    std::string where = bit < 0 ? ", client stops" : ", request line at bit " + std::to_string(bit);
                    failures.push_back(std::string(sc.name) + (sc.crc ? " (CRC form)" : "") + ", byte " +
                                       std::to_string(at) + where + ": " + what);
                    if (failures.size() > 20)
                        return;
                }
            }
        }
        // A sanitizer build of the program reports on its standard error.
        std::string errors = r.server.errors();
        if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos) {
            std::lock_guard g(lock);
            failures.push_back(std::string(sc.name) + ": the program reported " + errors.substr(0, 2000));
        }
    };
    unsigned parallel = std::clamp(e2e::processorsallowed(), 1u, 4u);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < all.size();)
                serve(all[i]);
        });
    for (auto& w : workers)
        w.join();
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    std::printf("link faults over %s: %d faults injected, %zu not survived\n", lc.target.name.c_str(), faults.load(),
                failures.size());
}

TEST(LinkFaults, VirtualCableEveryByteAndEveryBit)
{
    runall({e2e::quick(e2e::clockedtarget("fenneld-wa-lib", 'A')), true});
}

// Wiring D reads the request line back from the control register the server writes.
TEST(LinkFaults, WiringDEveryByteAndEveryBit) { runall({e2e::quick(e2e::clockedtarget("fenneld-wd-lib", 'D')), true}); }

// The nibble cable has no request line: the client can only stop.
TEST(LinkFaults, NibbleCableEveryByte) { runall({e2e::quick(e2e::nibbletarget()), false}); }

TEST(LinkFaults, SerialLineEveryByte) { runall({e2e::quick(e2e::serialtarget()), false}); }

} // namespace
