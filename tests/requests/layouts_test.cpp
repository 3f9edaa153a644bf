// Tape archives and disk images laid out as their formats allow but as few tools write them:
// files stored in another order than their records or entries, unused records between used
// ones, names padded in either way or not at all, wrong end addresses, and the largest counts
// the formats have (65,535 records, a directory with every slot in use). Each file is read over
// many requests of lengths that stop short of a sector, at it and past it; what it must hold
// comes from the test's own layout, and cbmconvert unpacks the same bytes.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/listing.h"
#include "tests/requests/fixture.h"
#include "tests/support/d64check.h"

namespace requests {
namespace {

namespace fs = std::filesystem;

const char* const ok = "00, OK,000,000,000\r";

std::string bytesof(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 29 + seed * 101 + i / 13) & 0xFF);
    return d;
}

std::string lower(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

struct listed {
    unsigned blocks;
    std::string name;
};

class Layouts : public Requests {
protected:
    void TearDown() override
    {
        for (std::uint8_t channel = 0; channel < 15; ++channel)
            exchange(closeframe(channel));
        Requests::TearDown();
    }

    // The file read to its end in requests of these lengths in turn (the count a bound on a hang).
    std::string load(const std::string& name)
    {
        EXPECT_EQ(open(0, name), 0x00) << name << ": " << status();
        static const std::uint16_t lengths[] = {1, 7, 253, 254, 255, 600, 2};
        std::string got;
        for (std::size_t i = 0; i < 100000; ++i) {
            reply r = read(0, lengths[i % std::size(lengths)]);
            EXPECT_TRUE(r.wellformed) << name;
            if (!r.wellformed)
                break;
            got.append(r.data.begin(), r.data.end());
            if (r.status != 0x00)
                break;
        }
        exchange(closeframe(0));
        return got;
    }

    // The lines of "$" between the header and the closing line: blocks and name.
    std::vector<listed> listing()
    {
        std::string program = load("$");
        auto decoded = client::decodebasic(std::vector<std::uint8_t>(program.begin(), program.end()));
        EXPECT_TRUE(decoded.has_value());
        std::vector<listed> out;
        for (std::size_t i = 1; decoded && i + 1 < decoded->lines.size(); ++i) {
            const std::string& text = decoded->lines[i].text;
            std::size_t open = text.find('"'), close = text.find('"', open + 1);
            out.push_back({decoded->lines[i].number,
                           open == std::string::npos ? text : text.substr(open + 1, close - open - 1)});
        }
        return out;
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// One record of a tape archive: its slot among the records, its name and the byte that pads it
// to 16, its addresses and its bytes.
struct taperecord {
    std::size_t slot;
    std::string name;
    char padding;
    unsigned start, end;
    std::string content;
};

// A T64 archive: the header (signature, version, room for records and the count used, the tape's
// name padded with 0xA0), the records of 32 bytes, then the files' bytes in the order stored
// names them (indexes into records).
std::string t64(unsigned room, unsigned used, const std::vector<taperecord>& records,
                const std::vector<std::size_t>& stored)
{
    std::size_t slots = room; // a room of 0 still has the records used after the header
    for (const auto& r : records)
        slots = std::max(slots, r.slot + 1);
    std::string tape(64 + 32 * slots, '\0');
    const std::string signature = "C64S tape image file";
    tape.replace(0, signature.size(), signature);
    tape[0x20] = 0x01, tape[0x21] = 0x01;
    tape[0x22] = static_cast<char>(room), tape[0x23] = static_cast<char>(room >> 8);
    tape[0x24] = static_cast<char>(used), tape[0x25] = static_cast<char>(used >> 8);
    tape.replace(0x28, 24, "SHUFFLED" + std::string(16, '\xA0'));
    for (std::size_t i : stored) {
        const taperecord& r = records[i];
        char* at = tape.data() + 64 + 32 * r.slot;
        at[0] = 1, at[1] = static_cast<char>(0x82);
        at[2] = static_cast<char>(r.start), at[3] = static_cast<char>(r.start >> 8);
        at[4] = static_cast<char>(r.end), at[5] = static_cast<char>(r.end >> 8);
        const std::size_t offset = tape.size();
        for (int b = 0; b < 4; ++b)
            at[8 + b] = static_cast<char>(offset >> (8 * b));
        std::string name = r.name + std::string(16 - r.name.size(), r.padding);
        std::memcpy(at + 16, name.data(), 16);
        tape += r.content;
    }
    return tape;
}

// Tapes whose files are stored in another order than their records, with unused records between
// them, names padded with spaces or 0xA0 or not at all, end addresses that claim more than the
// file (bounded by the next file stored, or by the archive's end), a header whose room is 0
// (the used count then counts) and one with room for 65,535 records whose last is used. Each
// lists in record order with the blocks of its bytes and loads whole; cbmconvert unpacks the
// same bytes where it is a judge (it bounds a file by the archive's end only, refuses a room of
// 0 and takes an unused record for a file).
TEST_F(Layouts, TapesStoredOutOfOrder)
{
    const std::string one = bytesof(1000, 1), two = bytesof(300, 2), three = bytesof(5000, 3), four = bytesof(254, 4);
    struct row {
        const char* label;
        unsigned room, used;
        std::vector<taperecord> records;
        std::vector<std::size_t> stored;
        std::vector<bool> judged; // by cbmconvert: the end address right, the header one it reads
    };
    const row rows[] = {
        {"stored in reverse, a record unused between",
         6, 4,
         {{0, "ONE", ' ', 0x0801, 0x0801 + 1000, one},
          {2, "TWO", '\xA0', 0x1000, 0xC3C6, two},
          {3, "SIXTEEN CHARS!!!", ' ', 0x2000, 0x2000 + 5000, three},
          {5, "FOUR", '\xA0', 0x0400, 0xFFFF, four}},
         {3, 2, 1, 0},
         {true, false, true, false}},
        {"stored out of order", 4, 4,
         {{0, "ONE", ' ', 0x0801, 0x0801 + 1000, one},
          {1, "TWO", ' ', 0x1000, 0x1000 + 300, two},
          {2, "THREE", '\xA0', 0x2000, 0xFFF0, three},
          {3, "FOUR", ' ', 0x0400, 0x0400 + 254, four}},
         {1, 3, 2, 0},
         {true, true, false, true}},
        {"room 0, the used count counts", 0, 2,
         {{0, "ONE", ' ', 0x0801, 0x0801 + 1000, one}, {1, "TWO", '\xA0', 0x1000, 0x1000 + 300, two}},
         {1, 0},
         {false, false}},
        {"room for 65535 records, the last used", 65535, 2,
         {{0, "ONE", ' ', 0x0801, 0x0801 + 1000, one}, {65534, "LAST", ' ', 0x1000, 0x1000 + 300, two}},
         {1, 0},
         {true, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string tape = t64(r.room, r.used, r.records, r.stored);
        put("tape.t64", tape);
        std::map<std::string, std::string> unpacked = d64::unpack(path("tape.t64"), "-t");
        ASSERT_EQ(open(15, "CD:TAPE"), 0x02);
        ASSERT_EQ(status(), ok);
        std::vector<listed> expected;
        for (const auto& rec : r.records)
            expected.push_back({static_cast<unsigned>((rec.content.size() + 2 + 253) / 254), rec.name});
        std::vector<listed> got = listing();
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, expected[i].name);
            EXPECT_EQ(got[i].blocks, expected[i].blocks) << expected[i].name;
        }
        for (std::size_t i = 0; i < r.records.size(); ++i) {
            const taperecord& rec = r.records[i];
            SCOPED_TRACE(rec.name);
            const std::string want =
                std::string{static_cast<char>(rec.start), static_cast<char>(rec.start >> 8)} + rec.content;
            EXPECT_TRUE(load(rec.name) == want) << "the bytes of the file";
            EXPECT_EQ(status(), ok);
            if (r.judged[i]) {
                EXPECT_TRUE(unpacked[lower(rec.name) + ".prg"] == want) << "as cbmconvert unpacks it";
            }
        }
        ASSERT_EQ(open(15, "CD_"), 0x02);
        EXPECT_TRUE(contents("tape.t64") == tape) << "the archive is untouched";
    }
}

// A disk with every directory slot its kind has in use (144 on a 1541's and a 1571's disk, 296
// on a 1581's), its directory sectors chained in a scrambled order, a file whose chain jumps
// between the disk's ends and across the directory track both ways, last sectors that hold 254
// bytes and 1 byte, and a name of 16 characters without padding. The tests' checker and
// cbmconvert take the disk as sound; the listing shows every entry in the chain's order with
// its block count, and every file loads whole.
TEST_F(Layouts, DisksWithEveryDirectorySlotAndScrambledChains)
{
    for (const char* host : {"disk.d64", "disk.d71", "disk.d81"}) {
        SCOPED_TRACE(host);
        for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
            fs::remove(path(other));
        ASSERT_TRUE(d64::make(path(host), {}, "scrambled"));
        d64::image d = d64::readfile(path(host));
        if (fs::path(host).extension() == ".d71")
            d64::to1571(d);
        const d64::geometry& g = *d64::geometryof(d.size());
        auto take = [&](int t, int s) {
            d64::bamentry b = d64::bamof(g, d, t);
            ASSERT_TRUE(d64::isfree(g, d, t, s)) << t << "/" << s;
            const_cast<std::uint8_t*>(b.map)[s / 8] &= static_cast<std::uint8_t>(~(1 << (s % 8)));
            --*const_cast<std::uint8_t*>(b.count);
        };
        auto sector = [&](int t, int s) { return d.data() + d64::offset(g, t, s); };

        // The directory: its first sector, then the others from both ends inward.
        const int dt = d64::dirtrack(g), last = d64::sectorsper(g, dt) - 1;
        std::vector<int> chain = {d64::firstdir(g)};
        for (int lo = d64::firstdir(g) + 1, hi = last; lo <= hi;) {
            chain.push_back(hi--);
            if (lo <= hi)
                chain.push_back(lo++);
        }
        for (std::size_t i = 1; i < chain.size(); ++i)
            take(dt, chain[i]);
        const std::size_t slots = 8 * chain.size();

        // The files: ZIGZAG across the disk, then one of a byte, one with a name of 16, then
        // files of one sector up to every slot.
        struct file {
            std::string name, content;
            std::vector<std::pair<int, int>> sectors;
        };
        std::vector<file> disk;
        file zigzag{"ZIGZAG", bytesof(12 * 254, 7), {}};
        for (int i = 0; i < 12; ++i) {
            int t = i % 2 ? 1 + i : g.tracks - i;
            if (d64::reserved(g, t))
                ++t;
            zigzag.sectors.push_back({t, i % 2 ? (i * 7) % d64::sectorsper(g, t) : d64::sectorsper(g, t) - 1});
        }
        disk.push_back(zigzag);
        disk.push_back({"ONE BYTE", "\x01", {}});
        disk.push_back({"SIXTEEN CHARS!!!", bytesof(2 * 254 + 100, 8), {}});
        for (std::size_t i = disk.size(); i < slots; ++i)
            disk.push_back({"F" + std::to_string(i), bytesof(1 + (i * 37) % 254, static_cast<unsigned>(i)), {}});
        for (const auto& [t, s] : zigzag.sectors)
            take(t, s);
        int nt = 1, ns = 0;
        for (auto& f : disk) {
            for (std::size_t n = f.sectors.empty() ? (f.content.size() + 253) / 254 : 0; n > 0; --n) {
                while (d64::reserved(g, nt) || !d64::isfree(g, d, nt, ns)) {
                    if (++ns == d64::sectorsper(g, nt))
                        ns = 0, ++nt;
                }
                f.sectors.push_back({nt, ns});
                take(nt, ns);
            }
            for (std::size_t k = 0; k < f.sectors.size(); ++k) {
                std::uint8_t* sec = sector(f.sectors[k].first, f.sectors[k].second);
                std::fill(sec, sec + 256, 0);
                const std::string part = f.content.substr(k * 254, 254);
                std::copy(part.begin(), part.end(), sec + 2);
                const bool end = k + 1 == f.sectors.size();
                sec[0] = static_cast<std::uint8_t>(end ? 0 : f.sectors[k + 1].first);
                sec[1] = static_cast<std::uint8_t>(end ? part.size() + 1 : f.sectors[k + 1].second);
            }
        }
        for (std::size_t i = 0; i < chain.size(); ++i) {
            std::uint8_t* sec = sector(dt, chain[i]);
            std::fill(sec, sec + 256, 0);
            sec[0] = static_cast<std::uint8_t>(i + 1 < chain.size() ? dt : 0);
            sec[1] = static_cast<std::uint8_t>(i + 1 < chain.size() ? chain[i + 1] : 0xFF);
            for (std::size_t j = 0; j < 8; ++j) {
                const file& f = disk[8 * i + j];
                std::uint8_t* e = sec + 32 * j;
                e[2] = 0x82;
                e[3] = static_cast<std::uint8_t>(f.sectors[0].first);
                e[4] = static_cast<std::uint8_t>(f.sectors[0].second);
                std::fill(e + 5, e + 21, 0xA0);
                std::copy(f.name.begin(), f.name.end(), e + 5);
                e[30] = static_cast<std::uint8_t>(f.sectors.size());
            }
        }
        d64::writefile(path(host), d);
        ASSERT_EQ(d64::joined(d64::check(d)), "") << "the disk as laid out";
        std::map<std::string, std::string> unpacked = d64::unpack(path(host));
        ASSERT_EQ(unpacked.size(), disk.size()) << "cbmconvert unpacks every file";

        ASSERT_EQ(open(15, "CD:DISK"), 0x02);
        ASSERT_EQ(status(), ok);
        std::vector<listed> got = listing();
        ASSERT_EQ(got.size(), disk.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, disk[i].name);
            EXPECT_EQ(got[i].blocks, disk[i].sectors.size()) << disk[i].name;
        }
        for (const auto& f : disk) {
            SCOPED_TRACE(f.name);
            ASSERT_TRUE(load(f.name) == f.content) << "the bytes of the file";
            EXPECT_EQ(status(), ok);
            EXPECT_TRUE(unpacked[lower(f.name) + ".prg"] == f.content) << "as cbmconvert unpacks it";
        }
        ASSERT_EQ(open(15, "CD_"), 0x02);
    }
}

} // namespace
} // namespace requests
