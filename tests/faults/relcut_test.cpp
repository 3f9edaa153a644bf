// A relative file made with ",L," inside an image and never closed, the program killed before
// each of its writes in turn, from the open on (its making, record writes, an extension past a
// side sector's 120 data sectors): started again, every record answered before the cut reads
// back, V keeps the file and leaves the image strictly sound, in a D64, a D71 and a D81.
#include <cerrno>
#include <map>

#include "tests/faults/sandbox.h"
#include "tests/support/d64check.h"

namespace {

using namespace sandbox;
using namespace std::string_literals;

hostcalls real;
int writes = 0; // image writes so far
int killat = 0; // the write (from 1) the program does not live to make; 0: none

// The program killed before write killat: that write and every one after it never happen.
long cutpwrite(int fd, const void* data, std::size_t count, long long offset)
{
    if (killat && ++writes >= killat) {
        errno = EIO;
        return -1;
    }
    ++writes;
    return real.pwrite(fd, data, count, offset);
}

constexpr std::size_t length = 100;

bytes position(unsigned record)
{
    return writerequest(15, bytes{'P', 0x62, static_cast<std::uint8_t>(record & 0xFF),
                                  static_cast<std::uint8_t>(record >> 8), 1});
}

bytes text(const std::string& t) { return bytes(t.begin(), t.end()); }

std::string padded(const std::string& t) { return t + std::string(length - t.size(), '\0'); }

// One step of the client's: a request, and the record it writes (0: none).
struct step {
    bytes request;
    unsigned record = 0;
    std::string data;
};

class RelCut : public tree {
protected:
    d64::image blank;
    std::filesystem::path image;

    void make(const char* host)
    {
        image = root / host;
        ASSERT_TRUE(d64::make(image, {}));
        blank = d64::readfile(image);
        if (image.extension() == ".d71")
            d64::to1571(blank);
    }

    void fresh()
    {
        resetchannels();
        d64::writefile(image, blank);
        std::filesystem::current_path(root);
        ASSERT_EQ(exchange(openrequest(15, "CD:DISK")), bytes{0x02});
    }

    // The records of BOOK as its chain holds them, by record number.
    std::string record(const d64::image& d, unsigned r)
    {
        for (const auto& e : d64::entries(d))
            if (e.name == "BOOK")
                return d64::chaindata(d, e).substr((r - 1) * length, length);
        return {};
    }

    // A record as a read request delivers it after P: up to its last byte that is not 0x00.
    std::string readback(unsigned r)
    {
        exchange(position(r));
        bytes got = exchange(readrequest(2, 254));
        if (got.size() < 4)
            return {};
        std::size_t count = static_cast<std::uint16_t>(~(got[1] | got[2] << 8));
        return {got.begin() + 3, got.begin() + 3 + static_cast<std::ptrdiff_t>(std::min(count, got.size() - 4))};
    }
};

TEST_F(RelCut, AKillAtAnyWriteKeepsEveryAnsweredRecord)
{
    const std::vector<step> steps = {
        {openrequest(2, "BOOK,L,"s + static_cast<char>(length)), 0, ""},
        {position(1), 0, ""},
        {writerequest(2, text("FIRST")), 1, "FIRST"},
        {writerequest(2, text("SECOND")), 2, "SECOND"}, // the next record, without a P
        {position(400), 0, ""},
        {writerequest(2, text("FAR")), 400, "FAR"}, // 158 data sectors: a second side sector
        {position(3), 0, ""},
        {writerequest(2, text("THIRD")), 3, "THIRD"},
    };
    for (const char* kind : {"disk.d64", "disk.d71", "disk.d81"}) {
        for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
            std::filesystem::remove(root / other);
        make(kind);
        real = host;
        fresh();
        writes = killat = 0;
        host.pwrite = cutpwrite;
        for (const auto& s : steps)
            exchange(s.request);
        host = real;
        const int total = writes;
        ASSERT_GT(total, 160) << "the extension writes its sectors";
        channelmode[2]->close(2);
        channelmode[2] = &closedchannel;
        ASSERT_EQ(d64::joined(d64::check(d64::readfile(image))), "") << "without a cut";

        for (killat = 1; killat <= total; ++killat) {
            SCOPED_TRACE(std::string(kind) + ", killed before write " + std::to_string(killat) + " of " +
                         std::to_string(total));
            fresh();
            writes = 0;
            host.pwrite = cutpwrite;
            bool opened = false;
            std::map<unsigned, std::string> answered;
            for (const auto& s : steps) {
                bytes reply = exchange(s.request);
                if (s.record == 0 && s.request[0] == 0x4F)
                    opened = reply == bytes{0x04};
                else if (s.record && reply == (bytes{0x00, 0x00}))
                    answered[s.record] = s.data;
            }
            // Started again: nothing of the old run's channel is left, and no close ran.
            host = real;
            channelmode[2] = &closedchannel;
            resetchannels();
            d64::image cut = d64::readfile(image);
            EXPECT_EQ(d64::joined(d64::check(cut, true)), "") << "what the cut left";
            for (const auto& [r, data] : answered)
                EXPECT_EQ(record(cut, r), padded(data)) << "record " << r << " before V";
            std::filesystem::current_path(root);
            ASSERT_EQ(exchange(openrequest(15, "CD:DISK")), bytes{0x02});
            ASSERT_EQ(exchange(openrequest(15, "V")), bytes{0x02});
            EXPECT_EQ(statusline(), "00, OK,000,000,000\r");
            d64::image after = d64::readfile(image);
            EXPECT_EQ(d64::joined(d64::check(after)), "") << "after V";
            auto entries = d64::entries(after);
            if (!opened) {
                EXPECT_TRUE(answered.empty());
                continue;
            }
            ASSERT_EQ(entries.size(), 1u) << "V kept the file";
            EXPECT_EQ(entries[0].type, 0x84);
            ASSERT_EQ(exchange(openrequest(2, "BOOK")), bytes{0x00}) << statusline();
            for (const auto& [r, data] : answered)
                EXPECT_EQ(readback(r), data) << "record " << r;
            exchange(closerequest(2));
        }
    }
}

} // namespace
