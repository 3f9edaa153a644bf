// The client stops at every byte of each request, in both forms: it stops sending (a byte the
// server waits for never comes) or stops taking (a byte the server sends is never taken).
// Afterwards the channel table, the host files and the error channel are what the request had
// reached, and the next request is served in full.
#include <algorithm>
#include <cstring>
#include <map>

#include "tests/faults/sandbox.h"

namespace {

using namespace sandbox;

struct snapshot {
    std::array<const channelkind*, nchannels> modes{};
    std::array<long, nchannels> positions{}; // host stream positions of files, else buffer positions
    std::string line;
    std::map<std::string, std::string> tree; // relative path: content, or "/" for a directory

    bool operator==(const snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const snapshot& s)
{
    out << "modes";
    for (const channelkind* m : s.modes)
        out << ' ' << m->name;
    out << "; positions";
    for (long p : s.positions)
        out << ' ' << p;
    out << "; line " << ::testing::PrintToString(s.line) << "; tree";
    for (const auto& [path, data] : s.tree)
        out << ' ' << path << '=' << ::testing::PrintToString(data);
    return out;
}

struct scenario {
    const char* name;
    bytes before;           // sets the scene, served in full
    bytes request;          // the request that the client breaks off
    std::size_t sendsbefore; // sends the client must take before the request has its effect
    // A read: its channel, and where that channel stands once the read has taken its block,
    // which happens when the acknowledgement has gone out, however little of it the client takes.
    int reads = -1;
    long consumed = 0;
};

class Stalls : public tree {
protected:
    snapshot take() const
    {
        snapshot s;
        for (int c = 0; c < nchannels; ++c) {
            s.modes[c] = channelmode[c];
            s.positions[c] = channelmode[c] == &hostfilechannel ? std::ftell(files[c]) : buffp[c];
        }
        s.line = statusline();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            std::string path = std::filesystem::relative(entry.path(), root).string();
            if (path != "fenneld.log")
                s.tree[path] = entry.is_directory() ? "/" : content(entry.path());
        }
        return s;
    }

    // The host tree and the server as after start-up, then the scene.
    void prepare(const scenario& s)
    {
        resetchannels();
        std::filesystem::current_path(root);
        for (const auto& entry : std::filesystem::directory_iterator(root))
            if (entry.path().filename() != "fenneld.log")
                std::filesystem::remove_all(entry.path());
        put(root / "game.prg", "LOADME");
        std::filesystem::create_directory(root / "sub");
        ASSERT_EQ(exchange(s.before).empty(), s.before.empty());
    }

    // The server must serve the next request: the error channel reads as it stands from
    // `position` on, the bytes a broken-off read had already taken being gone.
    void servesnext(const snapshot& now, std::size_t position)
    {
        EXPECT_EQ(readerrorchannel(), now.line.substr(std::min(position, now.line.size())))
            << "the next request was not served";
    }
};

bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

TEST_F(Stalls, EveryBytePositionOfEveryRequest)
{
    std::vector<scenario> scenarios;
    for (bool crc : {false, true}) {
        scenarios.push_back({"open for reading", {}, openrequest(0, "GAME", crc), 0});
        scenarios.push_back({"open for writing", {}, openrequest(1, "NEW", crc), 0});
        scenarios.push_back({"open a listing", {}, openrequest(2, "$", crc), 0});
        scenarios.push_back({"open the command channel", {}, openrequest(15, "MD:NEW", crc), 0});
        scenarios.push_back({"read a file", openrequest(0, "GAME"), readrequest(0, 4, crc), 1, 0, 4});
        scenarios.push_back({"read a listing", openrequest(0, "$"), readrequest(0, 4, crc), 1, 0, 4});
        scenarios.push_back({"close a file", openrequest(0, "GAME"), closerequest(0, crc), 0});
        scenarios.push_back({"write a file", openrequest(1, "NEW"), writerequest(1, text("ABC"), crc), 1});
        scenarios.push_back({"write a command", openrequest(15, ""), writerequest(15, text("MD:NEW\r"), crc), 1});
    }
    // A read of the status line takes the whole line of 36 bytes at once, and resets it to OK
    // only once its status byte has gone out.
    for (bool crc : {false, true}) {
        bytes request = readrequest(15, 255, crc);
        scenarios.push_back({"read the status line", openrequest(15, "UI"), request, 3 + 36 + (crc ? 1u : 0u), 15, 36});
    }

    int runs = 0;
    for (const auto& s : scenarios) {
        SCOPED_TRACE(std::string(s.name) + (s.request[0] & 0x80 ? ", CRC form" : ", plain form"));
        prepare(s);
        const snapshot start = take();
        const bytes reply = exchange(s.request);
        const snapshot done = take();
        ASSERT_FALSE(reply.empty());
        ASSERT_NE(start, done) << "the request has no effect to lose";
        if (s.reads >= 0) {
            EXPECT_EQ(start.positions[s.reads], 0) << "a read from a channel just opened";
        }
        EXPECT_EQ(start.positions[errorchannel], 0);

        // The client stops sending after `cut` bytes: nothing the request does has happened.
        for (std::size_t cut = 1; cut < s.request.size(); ++cut) {
            SCOPED_TRACE("client stops after sending " + std::to_string(cut) + " bytes");
            prepare(s);
            bytes partial = exchange(bytes(s.request.begin(), s.request.begin() + static_cast<std::ptrdiff_t>(cut)));
            EXPECT_EQ(partial, bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(partial.size())))
                << "the server answered what it had not been asked";
            snapshot now = take();
            EXPECT_EQ(now, start);
            servesnext(now, 0);
            ++runs;
        }
        // The client stops taking after `taken` bytes.
        for (std::size_t taken = 0; taken < reply.size(); ++taken) {
            SCOPED_TRACE("client stops after taking " + std::to_string(taken) + " bytes");
            prepare(s);
            memlink::stallsends(taken);
            bytes partial = exchange(s.request);
            EXPECT_EQ(partial, bytes(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(taken)));
            snapshot now = take();
            snapshot want = taken < s.sendsbefore ? start : done;
            // The status line reset once its status byte went out reads from its start.
            bool reset = s.reads == errorchannel && taken >= s.sendsbefore;
            std::size_t errorat = 0;
            if (s.reads >= 0 && taken >= 1 && !reset) {
                want.positions[s.reads] = s.consumed;
                EXPECT_EQ(now.positions[s.reads], s.consumed) << "the bytes the read took are not consumed";
                if (s.reads == errorchannel)
                    errorat = static_cast<std::size_t>(s.consumed);
            }
            EXPECT_EQ(now, want);
            servesnext(now, errorat);
            ++runs;
        }
    }
    std::printf("link faults: %d stalls at every byte of %zu requests survived\n", runs, scenarios.size());
}

} // namespace
