// SIGTERM or SIGINT at a random moment of a SAVE of many blocks, over the real program and the
// virtual cable, many times. Every run must end its log with "Terminated." and exit with
// status 0. The saved file must hold exactly the blocks whose status 0x00 the client
// received, in order, and may hold one block more only when the client had sent that block
// whole (its trailing byte taken), since the server writes it before it answers: nothing the
// client was told is saved is lost, nothing it never sent is there, and no block is torn. Into
// an image, the stop closes the SAVE's entry as a CLOSE would, after the request under way.
#include <algorithm>
#include <cctype>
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
#include "tests/support/d64check.h"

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
    // Saving into an image: what the tests' checker found, and whether the other files stayed.
    bool intoimage = false;
    bool closed = false; // the SAVE's entry
    std::string imagefaults;
    bool othersintact = true;
};

// The image a SAVE goes into, with two files that must come through untouched.
const std::vector<d64::file> imagefiles = {{"keep", "PRG", std::string(3000, 'k')}, {"also", "SEQ", "ALSO\r"}};

// Moves bytes over the link and sends the signal once `at` bytes have moved. After the signal
// the client waits 50 ms for each byte, not 250: the program is going, and a block it still
// acknowledges later counts as written but unacknowledged, which the checks allow for the block
// sent whole.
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
            l.settimeout(50);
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

outcome saverun(const e2e::target& target, int seed, bool intoimage)
{
    outcome r;
    r.seed = seed;
    r.intoimage = intoimage;
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    r.signal = random() % 2 ? SIGTERM : SIGINT;
    r.data.resize(blocks * blocksize);
    for (auto& b : r.data)
        b = static_cast<std::uint8_t>(random());

    e2e::server s(target);
    if (intoimage && !d64::make(s.workpath("games.d64"), imagefiles))
        return r;
    r.started = s.start();
    if (!r.started)
        return r;
    s.link().settimeout(250);
    // Bytes of the whole SAVE: open (frame and status), each block (header, ack, data,
    // trailing, status), close (frame and ack).
    const int total = 6 + 1 + blocks * (5 + 1 + static_cast<int>(blocksize) + 1 + 1) + 3 + 1;
    saver c{s.link(), s.pid(), r.signal, 1 + static_cast<int>(random() % total), 0, &r.signalled};

    std::uint8_t answer = 0;
    const std::vector<std::uint8_t> open =
        intoimage ? std::vector<std::uint8_t>{0x4F, 0x01, '/', 'G', 'A', 'M', 'E', 'S', '/', ':', 'B', 'I', 'G', 0x00}
                  : std::vector<std::uint8_t>{0x4F, 0x01, 'B', 'I', 'G', 0x00};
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
    if (intoimage) {
        // The image is sound whatever the moment; the SAVE's file is what its chain holds.
        d64::image d = d64::readfile(s.workpath("games.d64"));
        r.imagefaults = d64::joined(d64::check(d, true));
        for (const auto& e : d64::entries(d)) {
            if (e.name == "BIG") {
                r.fileexists = true;
                r.closed = e.closed();
                r.file = d64::chaindata(d, e);
            }
            for (const auto& f : imagefiles) {
                std::string petscii = f.name;
                for (auto& letter : petscii)
                    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
                if (e.name == petscii)
                    r.othersintact = r.othersintact && e.closed() && d64::chaindata(d, e) == f.content;
            }
        }
        return r;
    }
    r.fileexists = std::filesystem::exists(s.workpath("big,prg"));
    if (r.fileexists) {
        std::ifstream in(s.workpath("big,prg"), std::ios::binary);
        r.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return r;
}

// Under ThreadSanitizer a program takes about a second to shut down, idle: its worker does not
// park before the bound of that wait (the sanitizer holds the park signal back).
#if defined(__SANITIZE_THREAD__)
constexpr unsigned idleshutdown = 4;
#else
constexpr unsigned idleshutdown = 1;
#endif

// How many runs at once. On the cable most of a run is the client's time-out after the signal,
// when neither end spins (a run keeps under half a processor busy): one run per processor, and
// more where the shutdown idles. The serial line gives a request up 10 ms after its last byte: a
// client held up longer by the runs beside it sends its block into the request wait, where its
// bytes read as commands whose answers it would take for its status, so there one pair per two
// processors, as a transfer in full flight needs, and never more than four at once.
unsigned runsatonce(bool tenmilliseconds)
{
    unsigned processors = e2e::processorsallowed();
    if (tenmilliseconds)
        return std::clamp(processors / 2 * idleshutdown, 1u, 4u);
    return std::clamp(processors * idleshutdown, 1u, 16u);
}

void signalruns(const e2e::target& target, int runs, bool intoimage = false)
{
    std::vector<outcome> results(static_cast<std::size_t>(runs));
    std::atomic<int> next{0};
    unsigned parallel = runsatonce(target.name == "com");
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < parallel; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < runs;)
                results[static_cast<std::size_t>(i)] = saverun(target, i + 1, intoimage);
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
        if (r.intoimage) {
            EXPECT_EQ(r.imagefaults, "") << "the image after the signal";
            EXPECT_TRUE(r.othersintact) << "another file of the image was touched";
            EXPECT_TRUE(!r.opened || r.closed) << "the stop left the SAVE unclosed";
        }
        acknowledged += r.acknowledged;
        if (!r.opened) {
            EXPECT_TRUE(!r.fileexists || r.file.empty()) << "data in a file the client never wrote to";
        } else {
            EXPECT_TRUE(r.fileexists) << "the created file is gone";
            // In an image the file is what its chain holds: the bytes are checked against what
            // was sent, block by block.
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

TEST(SignalDuringSave, IntoAnImage) { signalruns(e2e::clockedtarget("fenneld-wa-lib", 'A'), 150, true); }

} // namespace
