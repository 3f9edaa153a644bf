// The G64 decoder and the Lynx reader against what the independent tools make: cc1541 writes a
// D64 and the G64 of it, cbmconvert writes a Lynx archive and unpacks it. The tests change the
// tools' output only by a GCR encoder of their own, to damage chosen sectors.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/archive/g64.h"
#include "drive/archive/lynx.h"
#include "tests/support/d64check.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes readfile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writefile(const std::filesystem::path& path, const bytes& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
}

bytes randombytes(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    bytes b(n);
    for (auto& c : b)
        c = static_cast<unsigned char>(random());
    return b;
}

// A temporary folder for the tools' files, gone with the test.
struct scratch {
    std::filesystem::path dir;
    scratch()
    {
        char name[] = "/tmp/fenneld-archive-XXXXXX";
        dir = mkdtemp(name);
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    bool run(const std::string& command) const
    {
        return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
    }
};

// --- G64 --------------------------------------------------------------------------------------

// The 1541's GCR, from the format's table: four bytes into five.
constexpr unsigned char gcr[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                   0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
std::array<unsigned char, 5> encode4(const unsigned char* four)
{
    unsigned long long bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = bits << 10 | gcr[four[i] >> 4] << 5 | gcr[four[i] & 15];
    std::array<unsigned char, 5> out;
    for (int i = 0; i < 5; ++i)
        out[i] = static_cast<unsigned char>(bits >> (32 - 8 * i));
    return out;
}
bytes encode(const bytes& plain)
{
    bytes out;
    for (std::size_t i = 0; i + 4 <= plain.size(); i += 4) {
        auto five = encode4(plain.data() + i);
        out.insert(out.end(), five.begin(), five.end());
    }
    return out;
}

// One sector as a 1541 formats it: sync, header, gap, sync, data block, gap.
bytes sectorgcr(unsigned track, unsigned sector, const unsigned char* data, unsigned char id1, unsigned char id2)
{
    unsigned char sum = 0;
    for (int i = 0; i < 256; ++i)
        sum ^= data[i];
    bytes out(5, 0xFF);
    bytes header = {0x08, static_cast<unsigned char>(sector ^ track ^ id1 ^ id2), static_cast<unsigned char>(sector),
                    static_cast<unsigned char>(track), id2, id1, 0x0F, 0x0F};
    bytes h = encode(header), block = {0x07};
    block.insert(block.end(), data, data + 256);
    block.insert(block.end(), {sum, 0, 0});
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), 9, 0x55);
    out.insert(out.end(), 5, 0xFF);
    bytes d = encode(block);
    out.insert(out.end(), d.begin(), d.end());
    out.insert(out.end(), 9, 0x55);
    return out;
}

struct g64view {
    bytes file;
    unsigned long trackat(unsigned entry) const
    {
        const unsigned char* p = file.data() + 12 + 4 * entry;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned long>(p[3]) << 24;
    }
    unsigned char* track(unsigned number) { return file.data() + trackat(2 * (number - 1)) + 2; }
    unsigned tracklength(unsigned number) const
    {
        unsigned long at = trackat(2 * (number - 1));
        return file[at] | file[at + 1] << 8;
    }
    void settable(unsigned entry, unsigned long value)
    {
        for (int i = 0; i < 4; ++i)
            file[12 + 4 * entry + i] = static_cast<unsigned char>(value >> (8 * i));
    }
};

// A disk made by cc1541, once for all the tests: a D64 and its G64 with a program over four
// tracks' worth of sectors and a short SEQ file.
struct g64fixture {
    bytes d64, g64;
    g64fixture()
    {
        scratch s;
        writefile(s.dir / "game.prg", randombytes(60000, 1));
        writefile(s.dir / "notes.seq", {'H', 'I', '\r'});
        if (s.run("cc1541 -q -n 'gcr disk' -i 'zq 2a' -f game -w game.prg -f notes -T SEQ -w notes.seq -g disk.g64 "
                  "disk.d64")) {
            d64 = readfile(s.dir / "disk.d64");
            g64 = readfile(s.dir / "disk.g64");
        }
    }
};
const g64fixture& fixture()
{
    static g64fixture f;
    return f;
}

std::vector<unsigned char> decodebuffer(g64decodedmax);

g64result decode(const bytes& file) { return g64decode(file, decodebuffer.data()); }

// The first four bytes of the header last looked for: mark, checksum, sector, track.
unsigned char headergroup[4];

// Where the header of a sector starts in its track of a cc1541 G64 (byte aligned there). Its
// checksum is looked for, not computed: cc1541 puts other ID bytes in the headers than in the BAM.
long headerof(g64view& v, unsigned track, unsigned sector)
{
    unsigned char* t = v.track(track);
    for (unsigned sum = 0; sum < 256; ++sum) {
        unsigned char first[4] = {0x08, static_cast<unsigned char>(sum), static_cast<unsigned char>(sector),
                                  static_cast<unsigned char>(track)};
        auto five = encode4(first);
        auto found = std::search(t, t + v.tracklength(track), five.begin(), five.end());
        if (found != t + v.tracklength(track)) {
            std::copy(first, first + 4, headergroup);
            return found - t;
        }
    }
    return -1;
}
// Where the data block after a header starts: after the next sync's 0xFF bytes.
long dataafter(g64view& v, unsigned track, long header)
{
    const unsigned char* t = v.track(track);
    long i = header + 10;
    while (t[i] != 0xFF)
        ++i;
    while (t[i] == 0xFF)
        ++i;
    return i;
}

class G64Decoder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (fixture().g64.empty())
            GTEST_SKIP() << "cc1541 made no G64";
    }
};

// The sectors equal the D64 cc1541 wrote beside the G64, every one read without error, however
// the bits stand on the track: as written, rotated by a number of bits that is no whole byte
// (a sector then runs round the track's end), and beside data on half tracks a DOS never reads.
TEST_F(G64Decoder, StandardDiskIsTheD64ItHolds)
{
    struct variant {
        const char* name;
        std::function<void(g64view&)> change;
        bool halftracks;
    };
    const variant variants[] = {
        {"as cc1541 wrote it", [](g64view&) {}, false},
        {"every track rotated by 12,345 bits",
         [](g64view& v) {
             for (unsigned t = 1; t <= 35; ++t) {
                 unsigned char* p = v.track(t);
                 std::size_t n = v.tracklength(t), bits = n * 8, by = 12345 % bits;
                 bytes was(p, p + n);
                 for (std::size_t i = 0; i < bits; ++i) {
                     std::size_t from = (i + by) % bits;
                     unsigned bit = was[from / 8] >> (7 - from % 8) & 1;
                     p[i / 8] = static_cast<unsigned char>((p[i / 8] & ~(0x80 >> (i % 8))) | bit << (7 - i % 8));
                 }
             }
         },
         false},
        {"track 18's data also on half track 18.5", [](g64view& v) { v.settable(35, v.trackat(34)); }, true},
    };
    for (const auto& var : variants) {
        SCOPED_TRACE(var.name);
        g64view v{fixture().g64};
        var.change(v);
        g64result r = decode(v.file);
        ASSERT_EQ(r.status, g64status::ok);
        EXPECT_EQ(r.tracks, 35u);
        ASSERT_EQ(r.size, 175531u) << "683 sectors and their error bytes";
        EXPECT_EQ(r.badsectors, 0u);
        EXPECT_EQ(r.halftracks, var.halftracks);
        EXPECT_TRUE(std::equal(fixture().d64.begin(), fixture().d64.end(), decodebuffer.begin())) << "the D64's sectors";
        EXPECT_TRUE(std::all_of(decodebuffer.begin() + 174848, decodebuffer.begin() + 175531,
                                [](unsigned char e) { return e == 1; }));
    }
}

// Each fault of a sector as a 1541 tells it, in the D64 error-byte code: the sector damaged on
// the track reads as its error, every other sector as it was.
TEST_F(G64Decoder, DamagedSectorsReadAsTheirErrors)
{
    struct damage {
        const char* name;
        unsigned track, sector;
        // Changes the track's bytes given the header's and the data block's start.
        std::function<void(unsigned char* t, long header, long data, const unsigned char* sector)> change;
        unsigned char error; // 20 + error - 2
    };
    const damage damages[] = {
        {"header unreadable: 20", 3, 5, [](unsigned char* t, long h, long, const unsigned char*) { t[h] = 0x00; }, 2},
        {"header checksum off: 27", 18, 0,
         [](unsigned char* t, long h, long, const unsigned char*) {
             unsigned char group[4];
             std::copy(headergroup, headergroup + 4, group);
             group[1] ^= 0x01;
             auto five = encode4(group);
             std::copy(five.begin(), five.end(), t + h);
         },
         9},
        {"data block mark not 0x07: 22", 18, 1,
         [](unsigned char* t, long, long d, const unsigned char* s) {
             unsigned char g[4] = {0x06, s[0], s[1], s[2]};
             auto five = encode4(g);
             std::copy(five.begin(), five.end(), t + d);
         },
         4},
        {"data checksum off: 23", 1, 0,
         [](unsigned char* t, long, long d, const unsigned char* s) {
             unsigned char sum = 0;
             for (int i = 0; i < 256; ++i)
                 sum ^= s[i];
             unsigned char g[4] = {s[255], static_cast<unsigned char>(sum ^ 0x80), 0, 0};
             auto five = encode4(g);
             std::copy(five.begin(), five.end(), t + d + 5 * 64);
         },
         5},
        {"a data byte that is no GCR: 24", 12, 7, [](unsigned char* t, long, long d, const unsigned char*) { t[d + 100] = 0x00; },
         6},
    };
    const d64::geometry& g = d64::geometries[0];
    for (const auto& dmg : damages) {
        SCOPED_TRACE(dmg.name);
        g64view v{fixture().g64};
        long h = headerof(v, dmg.track, dmg.sector);
        ASSERT_GE(h, 0) << "the sector's header in cc1541's track";
        const unsigned char* original = fixture().d64.data() + d64::offset(g, dmg.track, dmg.sector);
        dmg.change(v.track(dmg.track), h, dataafter(v, dmg.track, h), original);
        g64result r = decode(v.file);
        ASSERT_EQ(r.status, g64status::ok);
        EXPECT_EQ(r.badsectors, 1u);
        std::size_t index = d64::offset(g, dmg.track, dmg.sector) / 256;
        EXPECT_EQ(decodebuffer[174848 + index], dmg.error);
        for (std::size_t i = 0; i < 683; ++i)
            if (i != index) {
                ASSERT_TRUE(std::equal(decodebuffer.begin() + i * 256, decodebuffer.begin() + i * 256 + 256,
                                       fixture().d64.begin() + i * 256))
                    << "sector " << i << " as it was";
            }
    }
    // A track without a sync mark: none of its sectors is found (21).
    g64view v{fixture().g64};
    std::fill(v.track(20), v.track(20) + v.tracklength(20), 0x55);
    g64result r = decode(v.file);
    ASSERT_EQ(r.status, g64status::ok);
    EXPECT_TRUE(r.syncless);
    EXPECT_EQ(r.badsectors, 19u);
    std::size_t first = d64::offset(g, 20, 0) / 256;
    for (std::size_t i = first; i < first + 19; ++i)
        EXPECT_EQ(decodebuffer[174848 + i], 3) << "sector " << i - first << " of track 20";
}

// Tracks 36 to 40 that hold sectors make a 40-track D64 (encoded here: cc1541 writes no
// 40-track G64), the first 683 sectors still the D64's.
TEST_F(G64Decoder, FortyTracksWhenTheDiskHasThem)
{
    const g64view v{fixture().g64};
    bytes file(v.file.begin(), v.file.begin() + 12);
    file[9] = 80;
    const std::size_t tables = 12 + 8 * 80;
    file.resize(tables);
    bytes tracks;
    for (unsigned t = 1; t <= 40; ++t) {
        bytes data;
        if (t <= 35) {
            unsigned long at = v.trackat(2 * (t - 1));
            data.assign(v.file.begin() + static_cast<long>(at) + 2, v.file.begin() + static_cast<long>(at) + 2 + v.tracklength(t));
        } else {
            for (unsigned s = 0; s < 17; ++s) {
                unsigned char sector[256];
                std::fill(sector, sector + 256, static_cast<unsigned char>(t * 17 + s));
                bytes one = sectorgcr(t, s, sector, 'Z', 'Q');
                data.insert(data.end(), one.begin(), one.end());
            }
        }
        std::size_t at = tables + tracks.size();
        for (int i = 0; i < 4; ++i)
            file[12 + 4 * (2 * (t - 1)) + i] = static_cast<unsigned char>(at >> (8 * i));
        tracks.push_back(static_cast<unsigned char>(data.size()));
        tracks.push_back(static_cast<unsigned char>(data.size() >> 8));
        tracks.insert(tracks.end(), data.begin(), data.end());
    }
    file.insert(file.end(), tracks.begin(), tracks.end());
    g64result r = decode(file);
    ASSERT_EQ(r.status, g64status::ok);
    EXPECT_EQ(r.tracks, 40u);
    ASSERT_EQ(r.size, 197376u);
    EXPECT_EQ(r.badsectors, 0u);
    EXPECT_TRUE(std::equal(fixture().d64.begin(), fixture().d64.end(), decodebuffer.begin()));
    EXPECT_EQ(decodebuffer[174848 + 5 * 256], (36 * 17 + 5) & 0xFF) << "track 36 sector 5";
    EXPECT_EQ(decodebuffer[192256 + 16 * 256 + 255], (40 * 17 + 16) & 0xFF) << "track 40 sector 16";
}

// Damaged and hostile files: each answers its status, at once, whatever its tables claim.
TEST_F(G64Decoder, HostileFilesAnswerTheirStatus)
{
    struct hostile {
        const char* name;
        std::function<void(g64view&)> change;
        g64status status;
    };
    const hostile cases[] = {
        {"another signature", [](g64view& v) { v.file[7] = '0'; }, g64status::notg64},
        {"cut inside the header", [](g64view& v) { v.file.resize(10); }, g64status::truncated},
        {"no track entries", [](g64view& v) { v.file[9] = 0; }, g64status::badheader},
        {"85 track entries", [](g64view& v) { v.file[9] = 85; }, g64status::badheader},
        {"cut inside the speed table", [](g64view& v) { v.file.resize(12 + 8 * 70 - 1); }, g64status::truncated},
        {"track 1 past the end", [](g64view& v) { v.settable(0, static_cast<unsigned long>(v.file.size()) + 100); },
         g64status::trackpastend},
        {"track 1 at the last byte", [](g64view& v) { v.settable(0, static_cast<unsigned long>(v.file.size()) - 1); },
         g64status::trackpastend},
        {"track 1 at 4 GiB", [](g64view& v) { v.settable(0, 0xFFFFFFF0ul); }, g64status::trackpastend},
        {"the last track's bytes cut",
         [](g64view& v) { v.file.resize(v.trackat(68) + 2 + v.tracklength(35) - 10); }, g64status::trackpastend},
        {"a track longer than the header's maximum",
         [](g64view& v) {
             unsigned long at = v.trackat(0);
             unsigned longest = v.file[10] | v.file[11] << 8;
             v.file[at] = static_cast<unsigned char>(longest + 1), v.file[at + 1] = static_cast<unsigned char>((longest + 1) >> 8);
         },
         g64status::tracktoolarge},
        {"a track of 65,535 bytes under a maximum as large",
         [](g64view& v) {
             v.file[10] = v.file[11] = 0xFF;
             unsigned long at = v.trackat(0);
             v.file[at] = v.file[at + 1] = 0xFF;
         },
         g64status::tracktoolarge},
        {"no sync on any track (all 0x55)",
         [](g64view& v) {
             for (unsigned t = 1; t <= 35; ++t)
                 std::fill(v.track(t), v.track(t) + v.tracklength(t), 0x55);
         },
         g64status::nosyncs},
        {"one endless sync on every track (all ones)",
         [](g64view& v) {
             for (unsigned t = 1; t <= 35; ++t)
                 std::fill(v.track(t), v.track(t) + v.tracklength(t), 0xFF);
         },
         g64status::nosyncs},
        {"no track in the table", [](g64view& v) { std::fill(v.file.begin() + 12, v.file.begin() + 12 + 4 * 70, 0); },
         g64status::nosyncs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g64view v{fixture().g64};
        c.change(v);
        EXPECT_EQ(decode(v.file).status, c.status);
    }
}

// --- Lynx -------------------------------------------------------------------------------------

// Files as cbmconvert takes them (PC64 files, so that a relative file keeps its record length),
// the Lynx archive it writes of them, and what it unpacks from that archive.
struct lynxfixture {
    struct member {
        std::string name; // the Commodore name
        char type;        // the PC64 letter
        unsigned recordlength;
        bytes data;
    };
    std::vector<member> members = {
        {"GAME", 'P', 0, randombytes(3000, 2)},       // a last block of 206 bytes
        {"NOTES", 'S', 0, {'H', 'E', 'L', 'L', 'O', '\r'}},
        {"EXACT", 'U', 0, randombytes(508, 3)},      // two whole blocks
        {"RECS", 'R', 20, randombytes(600, 4)},     // one side sector before its records
        {"BIG RELATIVE", 'R', 254, randombytes(121 * 254, 5)}, // 121 data blocks: two side sectors
        {"LAST", 'P', 0, randombytes(10, 6)},
    };
    bytes archive;
    std::map<std::string, std::string> unpacked;
    lynxfixture()
    {
        scratch s;
        std::string list;
        for (std::size_t i = 0; i < members.size(); ++i) {
            const member& m = members[i];
            bytes file = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
            std::string name = m.name;
            name.resize(16, '\xA0');
            file.insert(file.end(), name.begin(), name.end());
            file.push_back(0);
            file.push_back(static_cast<unsigned char>(m.recordlength));
            file.insert(file.end(), m.data.begin(), m.data.end());
            std::string host = "m" + std::to_string(i) + "." + static_cast<char>(std::tolower(m.type)) + "00";
            writefile(s.dir / host, file);
            list += " " + host;
        }
        if (s.run("cbmconvert -L all.lnx -p" + list)) {
            archive = readfile(s.dir / "all.lnx");
            unpacked = d64::unpack(s.dir / "all.lnx", "-l");
        }
    }
};
const lynxfixture& lynx()
{
    static lynxfixture f;
    return f;
}

class LynxReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (lynx().archive.empty())
            GTEST_SKIP() << "cbmconvert made no Lynx archive";
    }
};

std::string nameof(const lynxfile& f)
{
    std::string n(reinterpret_cast<const char*>(f.name), 16);
    return n.substr(0, n.find('\xA0'));
}

// Every file by its name and type, its blocks as a disk would count them (a relative file's
// side sectors among them), and its bytes equal to what cbmconvert unpacks.
TEST_F(LynxReader, ListsTheFilesCbmconvertUnpacks)
{
    const auto& fx = lynx();
    std::array<lynxfile, 16> files;
    unsigned count = 0;
    ASSERT_EQ(lynxread(fx.archive, fx.archive.size(), files, count), lynxstatus::ok);
    ASSERT_EQ(count, fx.members.size());
    ASSERT_EQ(fx.unpacked.size(), fx.members.size()) << "cbmconvert unpacks each";
    for (unsigned i = 0; i < count; ++i) {
        const auto& m = fx.members[i];
        const lynxfile& f = files[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(nameof(f), m.name);
        const unsigned char types[] = {'D', 'S', 'P', 'U', 'R'};
        EXPECT_EQ(types[f.type], m.type);
        unsigned datablocks = static_cast<unsigned>((m.data.size() + 253) / 254);
        unsigned sides = m.type == 'R' ? (datablocks + 119) / 120 : 0;
        EXPECT_EQ(f.blocks, datablocks + sides);
        EXPECT_EQ(f.recordlength, m.recordlength);
        EXPECT_FALSE(f.cut);
        ASSERT_LE(f.offset + f.length, fx.archive.size());
        std::string content(fx.archive.begin() + static_cast<long>(f.offset),
                            fx.archive.begin() + static_cast<long>(f.offset + f.length));
        // cbmconvert's host name: the name in lower case, its type, a relative file's record
        // length in hexadecimal.
        std::string host = m.name;
        for (auto& c : host)
            c = c == ' ' ? ' ' : static_cast<char>(std::tolower(c));
        char suffix[8];
        if (m.type == 'R')
            std::snprintf(suffix, sizeof suffix, ".l%02X", m.recordlength);
        else
            std::snprintf(suffix, sizeof suffix, ".%s", m.type == 'P' ? "prg" : m.type == 'S' ? "seq" : "usr");
        auto unpacked = fx.unpacked.find(host + suffix);
        ASSERT_NE(unpacked, fx.unpacked.end()) << host + suffix;
        EXPECT_EQ(content, unpacked->second);
        EXPECT_EQ(content, std::string(m.data.begin(), m.data.end()));
    }
}

// Damaged archives: each answers its status, and what is sound of it is still read.
TEST_F(LynxReader, DamagedArchivesAnswerTheirStatus)
{
    struct damaged {
        const char* name;
        std::function<void(bytes&)> change;
        lynxstatus status;
        unsigned count;     // files read
        int cutfrom;        // the first file marked cut, and all after it (-1: none)
        std::size_t room = 16;
    };
    auto replace = [](bytes& a, const std::string& from, const std::string& to) {
        auto at = std::search(a.begin(), a.end(), from.begin(), from.end());
        ASSERT_NE(at, a.end()) << from;
        at = a.erase(at, at + static_cast<long>(from.size()));
        a.insert(at, to.begin(), to.end());
    };
    const damaged cases[] = {
        {"cut inside the last file", [](bytes& a) { a.resize(a.size() - 5); }, lynxstatus::pastend, 6, 5},
        {"cut inside the third file's blocks",
         [](bytes& a) { a.resize(254 * (2 + 12 + 1) + 100); }, lynxstatus::pastend, 6, 2},
        {"counting 9 files where it holds 6", [&](bytes& a) { replace(a, "\r 6 \r", "\r 9 \r"); }, lynxstatus::dircount, 6, -1},
        {"cut inside its directory", [](bytes& a) { a.resize(0xA0); }, lynxstatus::dircount, 1, 0},
        {"no signature", [&](bytes& a) { replace(a, "*LYNX", "*LYNQ"); }, lynxstatus::notlynx, 0, -1},
        {"a directory of 0 blocks", [&](bytes& a) { replace(a, "\r 2  *", "\r 0  *"); }, lynxstatus::notlynx, 0, -1},
        {"a BASIC link pointing back", [](bytes& a) { a[2] = 0x01, a[3] = 0x08; }, lynxstatus::notlynx, 0, -1},
        {"cut inside the BASIC stub", [](bytes& a) { a.resize(40); }, lynxstatus::notlynx, 0, -1},
        {"more files than the table holds", [](bytes&) {}, lynxstatus::toomany, 2, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bytes a = lynx().archive;
        c.change(a);
        std::array<lynxfile, 16> files;
        unsigned count = 99;
        EXPECT_EQ(lynxread(a, a.size(), std::span(files).first(c.room), count), c.status);
        EXPECT_EQ(count, c.count);
        for (unsigned i = 0; i < count && i < files.size(); ++i) {
            EXPECT_EQ(files[i].cut, c.cutfrom >= 0 && static_cast<int>(i) >= c.cutfrom) << "file " << i;
            EXPECT_LE(files[i].offset + files[i].length, a.size()) << "file " << i;
        }
    }
}

} // namespace
