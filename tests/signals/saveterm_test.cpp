// SIGTERM or SIGINT at a random moment of a SAVE of many blocks, over the real program and the
// virtual cable, many times. Every run must end its log with "Terminated." and exit with
// status 0. The saved file must hold exactly the blocks whose status 0x00 the client
// received, in order, and may hold one block more only when the client had sent that block
// whole (its trailing byte taken), since the server writes it before it answers: nothing the
// client was told is saved is lost, nothing it never sent is there, and no block is torn.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "tests/e2e/harness.h"

namespace {

constexpr int blocks = 8;
constexpr std::size_t blocksize = 64;

struct outcome {
    int seed = 0;
    int signal = 0;
    int exitstatus = -1;
    bool started = false, signalled = false, opened = false;
    int acknowledged = 0;   // blocks answered 0x00
    int sentwhole = 0;      // blocks whose trailing byte the server took
    std::vector<std::uint8_t> data; // everything the SAVE would write
    std::string file;       // what is on disk afterwards
    bool fileexists = false;
    std::string lastline, errors;
};

// Moves bytes over the link and sends the signal once `at` bytes have moved.
struct saver {
    client::link& l;
    pid_t pid;
    int sig;
    int at;
    int moved = 0;
    bool* signalled;

    void tick()
    {
        if (++moved == at) {
            kill(pid, sig);
            *signalled = true;
        }
    }
    bool request() { return l.request(); }
    bool put(std::uint8_t b)
    {
        bool ok = l.put(b);
        tick();
        return ok;
    }
    bool get(std::uint8_t& b)
    {
        if (!l.send())
            return false;
        bool ok = l.get(b);
        tick();
        return ok;
    }
    bool frame(const std::vector<std::uint8_t>& f)
    {
        if (!request())
            return false;
        for (auto b : f)
            if (!put(b))
                return false;
        return true;
    }
};

outcome saverun(const e2e::target& target, int seed)
{
    outcome r;
    r.seed = seed;
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    r.signal = random() % 2 ? SIGTERM : SIGINT;
    r.data.resize(blocks * blocksize);
    for (auto& b : r.data)
        b = static_cast<std::uint8_t>(random());

    e2e::server s(target);
    r.started = s.start();
    if (!r.started)
        return r;
    s.link().settimeout(250);
    // Bytes of the whole SAVE: open (frame and status), each block (header, ack, data,
    // trailing, status), close (frame and ack).
    const int total = 6 + 1 + blocks * (5 + 1 + static_cast<int>(blocksize) + 1 + 1) + 3 + 1;
    saver c{s.link(), s.pid(), r.signal, 1 + static_cast<int>(random() % total), 0, &r.signalled};

    std::uint8_t answer = 0;
    const std::vector<std::uint8_t> open = {0x4F, 0x01, 'B', 'I', 'G', 0x00};
    if (c.frame(open) && c.get(answer) && answer == 0x04) {
        r.opened = true;
        for (int b = 0; b < blocks; ++b) {
            const std::vector<std::uint8_t> header = {0x57, 0x01, blocksize & 0xFF, blocksize >> 8, 0x00};
            if (!c.frame(header) || !c.get(answer) || answer != 0x00)
                break;
            bool whole = true;
            for (std::size_t i = 0; i < blocksize && whole; ++i)
                whole = c.put(r.data[b * blocksize + i]);
            if (!whole || !c.put(0x00))
                break;
            ++r.sentwhole;
            if (!c.get(answer) || answer != 0x00)
                break;
            ++r.acknowledged;
        }
        if (r.acknowledged == blocks && c.frame({0x43, 0x01, 0x00}))
            c.get(answer);
    }
    if (!r.signalled) {
        kill(s.pid(), r.signal);
        r.signalled = true;
    }
    r.exitstatus = s.wait(5000);
    auto lines = s.loglines();
    r.lastline = lines.empty() ? "" : lines.back();
    r.errors = s.errors();
    r.fileexists = std::filesystem::exists(s.workpath("big,prg"));
    if (r.fileexists) {
        std::ifstream in(s.workpath("big,prg"), std::ios::binary);
        r.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return r;
}

void signalruns(const e2e::target& target, int runs)
{
    std::vector<outcome> results(static_cast<std::size_t>(runs));
    std::atomic<int> next{0};
    unsigned parallel = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < runs;)
                results[static_cast<std::size_t>(i)] = saverun(target, i + 1);
        });
    for (auto& w : workers)
        w.join();

    int acknowledged = 0, found = 0, extra = 0;
    for (const auto& r : results) {
        SCOPED_TRACE("seed " + std::to_string(r.seed) + (r.signal == SIGTERM ? ", SIGTERM" : ", SIGINT"));
        ASSERT_TRUE(r.started) << "the program did not start";
        EXPECT_EQ(r.exitstatus, 0);
        // An open's line has no end of its own: "Terminated." may complete it.
        EXPECT_TRUE(r.lastline.ends_with("Terminated.")) << r.lastline;
        EXPECT_EQ(r.errors.find("Sanitizer"), std::string::npos) << r.errors;
        EXPECT_EQ(r.errors.find("runtime error"), std::string::npos) << r.errors;
        acknowledged += r.acknowledged;
        if (!r.opened) {
            EXPECT_TRUE(!r.fileexists || r.file.empty()) << "data in a file the client never wrote to";
        } else {
            EXPECT_TRUE(r.fileexists) << "the created file is gone";
            std::size_t size = r.file.size();
            auto n = static_cast<int>(size / blocksize);
            EXPECT_EQ(size % blocksize, 0u) << "a torn block: " << size << " bytes";
            EXPECT_TRUE(n == r.acknowledged || (n == r.acknowledged + 1 && r.sentwhole > r.acknowledged))
                << n << " blocks on disk, " << r.acknowledged << " acknowledged, " << r.sentwhole << " sent whole";
            EXPECT_TRUE(std::equal(r.file.begin(), r.file.end(), r.data.begin(),
                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
                << "the file is not the blocks sent, in order";
            found += std::min(n, r.acknowledged);
            extra += n > r.acknowledged;
        }
    }
    EXPECT_EQ(found, acknowledged);
    std::printf("signal runs over %s: %d, blocks acknowledged %d, found on disk %d, written but unacknowledged %d, "
                "%s\n",
                target.name.c_str(), runs, acknowledged, found, extra,
                ::testing::Test::HasFailure() ? "FAILURES" : "no failure");
}

TEST(SignalDuringSave, VirtualCable) { signalruns(e2e::clockedtarget("fenneld-wa-lib", 'A'), 200); }

TEST(SignalDuringSave, SerialLine) { signalruns(e2e::serialtarget(), 200); }

} // namespace
