// A G64 disk and a Lynx archive entered as directories, end to end over the real programs. The
// G64 is cc1541's of a D64 that cbmconvert wrote (a program, a SEQ file, a relative file), one
// track of it wiped of its sync marks; the Lynx archive is cbmconvert's of the same files. Every
// LOAD is compared with what cbmconvert unpacks, the relative file's records with what it was
// made of, and every write answers 26 and leaves the file byte for byte as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "client/listing.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(G64AndLynxE2E); // the nibble and serial suites leave it out

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string ok = "00, OK,000,000,000", readerror = "23, READ ERROR,000,000,000",
                  protect = "26, WRITE PROTECT ON,000,000,000";

// A PC64 file as cbmconvert takes it: the name padded with 0xA0.
std::string pc64(const std::string& name, unsigned char recordlength, const std::string& content)
{
    return "C64File"s + '\0' + name + std::string(16 - name.size(), '\xA0') + '\0' + static_cast<char>(recordlength) +
           content;
}

constexpr std::size_t recordlength = 20;
const std::string game = "\x01\x08"s + testbytes(12000, 1), notes = "NOTES FOR LATER\r", records = testbytes(30 * recordlength, 3);

// What a read of a record delivers: its bytes up to the last that is not 0x00, at least one.
std::string delivered(const std::string& r)
{
    std::size_t end = r.find_last_not_of('\0');
    return r.substr(0, end == std::string::npos ? 1 : end + 1);
}

// The PC64 files of the three, in a folder of their own outside the served tree.
std::string pc64files(const fs::path& dir)
{
    fs::create_directories(dir);
    std::ofstream(dir / "game.p00", std::ios::binary) << pc64("GAME", 0, game);
    std::ofstream(dir / "notes.s00", std::ios::binary) << pc64("NOTES", 0, notes);
    std::ofstream(dir / "recs.r00", std::ios::binary) << pc64("RECS", recordlength, records);
    return "'" + (dir / "game.p00").string() + "' '" + (dir / "notes.s00").string() + "' '" + (dir / "recs.r00").string() + "'";
}

} // namespace

// The checks every read-only archive passes: the writes refused, the file unchanged after them.
void G64AndLynxE2E::refuseswrites(const std::string& hostname, bool sectors)
{
    const std::string before = content(hostname);
    for (const char* name : {"NEW", "@0:GAME", "LOG,S,W", "LOG,L,\x14"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(1, name, false), 0x06);
        EXPECT_EQ(statusline(false), protect);
    }
    std::vector<std::string> commands = {"S:GAME", "R:NEW=GAME", "C:NEW=GAME", "N:BLANK,ID", "V", "MD:SUB", "RD:SUB"};
    if (sectors)
        commands.insert(commands.end(), {"U2 2 0 1 0", "B-W 2 0 1 0", "B-A 0 1 0", "B-F 0 18 0"});
    if (sectors) {
        ASSERT_EQ(open(2, "#", false), 0x00);
    }
    for (const auto& command : commands) {
        ASSERT_EQ(open(15, command, false), 0x02);
        EXPECT_EQ(statusline(false), protect) << command;
    }
    if (sectors) {
        ASSERT_TRUE(close(2, false));
    }
    EXPECT_TRUE(content(hostname) == before) << "the file is byte for byte as it was";
}

TEST_P(G64AndLynxE2E, G64ReadAsTheD64ItHolds)
{
    const fs::path made = s.dirs().root / "made";
    const std::string list = pc64files(made);
    const fs::path d64 = made / "disk.d64";
    ASSERT_EQ(shellstatus("cbmconvert -D4 '" + d64.string() + "' -p " + list), 0);
    ASSERT_EQ(shellstatus("cc1541 -q -g '" + s.workpath("disk.g64").string() + "' '" + d64.string() + "'"), 0);
    d64::image d = d64::readfile(d64);
    auto unpacked = d64::unpack(d64);
    ASSERT_TRUE(unpacked["game.prg"] == game && unpacked["notes.seq"] == notes) << "cbmconvert's files";
    // A track only GAME uses, after its first sector's, wiped of its sync marks: none of its
    // sectors can be found (21), and GAME loads up to it and then fails.
    const d64::geometry& g = d64::geometries[0];
    std::vector<std::pair<int, int>> gamechain;
    std::set<int> othertracks = {18};
    for (const auto& e : d64::entries(d)) {
        for (int t = e.track, sc = e.sector, n = 0; t && n < 700; ++n) {
            if (e.name == "GAME")
                gamechain.push_back({t, sc});
            else
                othertracks.insert(t);
            const std::uint8_t* sec = d64::at(g, d, t, sc);
            t = sec[0], sc = sec[1];
        }
        othertracks.insert(e.sidetrack); // a relative file's side sector
    }
    std::size_t wiped = 1;
    while (wiped < gamechain.size() && (othertracks.count(gamechain[wiped].first) ||
                                        gamechain[wiped].first == gamechain[0].first))
        ++wiped;
    ASSERT_LT(wiped, gamechain.size()) << "a track of GAME's alone";
    const int track = gamechain[wiped].first;
    while (wiped > 0 && gamechain[wiped - 1].first == track)
        --wiped;
    std::string g64 = content("disk.g64");
    const unsigned char* table = reinterpret_cast<const unsigned char*>(g64.data()) + 12 + 8 * (track - 1);
    std::size_t at = table[0] | table[1] << 8 | table[2] << 16 | static_cast<std::size_t>(table[3]) << 24;
    std::size_t length = static_cast<unsigned char>(g64[at]) | static_cast<unsigned char>(g64[at + 1]) << 8;
    std::fill(g64.begin() + static_cast<long>(at) + 2, g64.begin() + static_cast<long>(at + 2 + length), '\x55');
    std::ofstream(s.workpath("disk.g64"), std::ios::binary) << g64;
    fs::copy_file(d64, s.workpath("plain.d64"));

    // It lists as a file of its type where it lies, and enters as the disk: "$" as of the D64.
    ASSERT_EQ(open(0, "$", false), 0x00);
    const auto host = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    EXPECT_TRUE(std::any_of(host.begin(), host.end(), [](const std::string& l) {
        return l.find("\"DISK\"") != std::string::npos && l.find("G64") != std::string::npos;
    })) << "disk.g64 listed as a G64 file";
    ASSERT_EQ(open(15, "CD:PLAIN", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    const auto plain = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    EXPECT_EQ(listlines(readall(0, 254, false)), plain);
    ASSERT_TRUE(close(0, false));

    // LOADs: NOTES whole, GAME up to the wiped track, then 23.
    ASSERT_EQ(open(0, "NOTES,S", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == notes);
    ASSERT_TRUE(close(0, false));
    EXPECT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "GAME", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == game.substr(0, 254 * wiped)) << "the sectors before track " << track;
    EXPECT_EQ(statusline(false), readerror);
    ASSERT_TRUE(close(0, false));

    // The relative file's records by P.
    ASSERT_EQ(open(2, "RECS", false), 0x00);
    EXPECT_EQ(statusline(false), ok);
    for (unsigned n : {30u, 1u, 17u}) {
        position(2, n);
        EXPECT_EQ(get(2).first, delivered(records.substr((n - 1) * recordlength, recordlength))) << "record " << n;
    }
    ASSERT_TRUE(close(2, false));

    // U1 reads a sector into a buffer, M-R reads it in drive memory; a wiped sector is 23.
    ASSERT_EQ(open(2, "#", false), 0x00);
    auto number = read(2, 1, false);
    ASSERT_TRUE(number && number->data.size() == 1);
    ASSERT_EQ(open(15, "U1 2 0 18 0", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    const std::string bam(reinterpret_cast<const char*>(d.data()) + d64::offset(g, 18, 0), 256);
    EXPECT_EQ(readall(2, 100, false), bam);
    const unsigned address = 0x0300 + 256u * number->data[0] + 0x90;
    ASSERT_EQ(open(15, "", false), 0x02);
    auto w = write(15, "M-R"s + static_cast<char>(address & 0xFF) + static_cast<char>(address >> 8) + '\x10', false);
    ASSERT_TRUE(w && w->ack == 0x00);
    EXPECT_EQ(readall(15, 255, false), bam.substr(0x90, 16)) << "the disk name in the buffer";
    ASSERT_TRUE(close(15, false));
    ASSERT_EQ(open(15, "U1 2 0 " + std::to_string(track) + " 0", false), 0x02);
    EXPECT_EQ(statusline(false), readerror);
    ASSERT_TRUE(close(2, false));

    refuseswrites("disk.g64", true);
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
}

TEST_P(G64AndLynxE2E, LynxArchiveListsAndLoadsItsFiles)
{
    const fs::path made = s.dirs().root / "made";
    const std::string list = pc64files(made);
    ASSERT_EQ(shellstatus("cbmconvert -L '" + s.workpath("arch.lnx").string() + "' -p " + list), 0);
    auto unpacked = d64::unpack(s.workpath("arch.lnx"), "-l");
    ASSERT_EQ(unpacked.size(), 3u);

    ASSERT_EQ(open(0, "$", false), 0x00);
    const auto host = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    EXPECT_TRUE(std::any_of(host.begin(), host.end(), [](const std::string& l) {
        return l.find("\"ARCH\"") != std::string::npos && l.find("LNX") != std::string::npos;
    })) << "arch.lnx listed as an LNX file";
    ASSERT_EQ(open(15, "CD:ARCH", false), 0x02);
    ASSERT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$", false), 0x00);
    // Blocks as a disk counts them: 48 for GAME's 12,002 bytes, 3 data blocks and a side sector
    // for RECS's 600.
    const std::vector<std::string> expected = {
        "1 {rvs on}\"ARCH            \"   LNX",
        "48   \"GAME\"             PRG   ",
        "1    \"NOTES\"            SEQ  ",
        "4    \"RECS\"             REL  ",
        "0 BLOCKS FREE.             ",
    };
    EXPECT_EQ(listlines(readall(0, 254, false)), expected);
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(0, "$:N*", false), 0x00);
    EXPECT_EQ(listlines(readall(0, 254, false)).size(), 3u) << "a pattern: NOTES alone";
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(0, "$=T:N*", false), 0x00);
    const auto dated = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(dated.size(), 3u) << "the dated form, NOTES alone";
    EXPECT_EQ(dated[1], "1    \"NOTES\"" + std::string(12, ' ') + "SEQ" + std::string(34, ' ')) << "without a date";

    struct load {
        const char* name;
        const char* host;
    };
    for (const auto& l : {load{"GAME", "game.prg"}, load{"N*", "notes.seq"}, load{"NOTES,S", "notes.seq"}}) {
        SCOPED_TRACE(l.name);
        ASSERT_EQ(open(0, l.name, false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == unpacked[l.host]) << "as cbmconvert unpacks it";
        ASSERT_TRUE(close(0, false));
        EXPECT_EQ(statusline(false), ok);
    }
    EXPECT_EQ(open(0, "NOTES,P", false), 0x06) << "a name with another type";
    EXPECT_EQ(statusline(false), "62, FILE NOT FOUND,000,000,000");

    ASSERT_EQ(open(2, "RECS,L,"s + static_cast<char>(recordlength), false), 0x00);
    EXPECT_EQ(statusline(false), ok);
    const std::string judged = unpacked["recs.l14"];
    ASSERT_EQ(judged.size(), records.size());
    for (unsigned n : {1u, 30u, 9u}) {
        position(2, n);
        EXPECT_EQ(get(2).first, delivered(judged.substr((n - 1) * recordlength, recordlength))) << "record " << n;
    }
    position(2, 31);
    EXPECT_EQ(statusline(false), "50, RECORD NOT PRESENT,000,000,000");
    auto w = write(2, "NEW RECORD", false);
    ASSERT_TRUE(w);
    EXPECT_EQ(statusline(false), protect) << "a record written";
    ASSERT_TRUE(close(2, false));
    EXPECT_EQ(open(2, "GAME,L,"s + static_cast<char>(recordlength), false), 0x06);
    EXPECT_EQ(statusline(false), "64, FILE TYPE MISMATCH,000,000,000");

    refuseswrites("arch.lnx", false);
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
}

// Damaged and hostile G64s and Lynx archives, each made from the tools' own by one change: each
// answers its status with the reason in the log, the archive stays as it was, and the server goes
// on serving the folder.
TEST_P(G64AndLynxE2E, DamagedOnesAnswerTheirStatus)
{
    const fs::path made = s.dirs().root / "made";
    const std::string list = pc64files(made);
    const fs::path d64 = made / "disk.d64";
    ASSERT_EQ(shellstatus("cbmconvert -D4 '" + d64.string() + "' -p " + list), 0);
    ASSERT_EQ(shellstatus("cc1541 -q -g '" + (made / "disk.g64").string() + "' '" + d64.string() + "'"), 0);
    ASSERT_EQ(shellstatus("cbmconvert -L '" + (made / "arch.lnx").string() + "' -p " + list), 0);
    const std::string g64 = filecontent(made / "disk.g64"), lynx = filecontent(made / "arch.lnx");
    auto trackat = [&](int entry) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(g64.data()) + 12 + 4 * entry;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::size_t>(p[3]) << 24;
    };
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        std::size_t at = text.find(from);
        if (at == std::string::npos)
            ADD_FAILURE() << "no " << from << " in the archive";
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    std::string pastend = g64, toolong = g64, nosync = g64;
    const std::size_t beyond = g64.size() + 100;
    for (int i = 0; i < 4; ++i)
        pastend[12 + i] = static_cast<char>(beyond >> (8 * i)); // track 1
    toolong[trackat(0)] = toolong[trackat(0) + 1] = '\xFF';
    for (int entry = 0; entry < 70; entry += 2) {
        std::size_t at = trackat(entry), length = static_cast<unsigned char>(g64[at]) | static_cast<unsigned char>(g64[at + 1]) << 8;
        std::fill(nosync.begin() + static_cast<long>(at + 2), nosync.begin() + static_cast<long>(at + 2 + length), '\x55');
    }
    const std::string good = testbytes(300, 9);
    struct hostile {
        const char* name;
        std::string content;
        const char* open; // a listing of it, or a LOAD from it
        std::string status;
        const char* logged; // the reason in the log ("": none)
    };
    const hostile table[] = {
        {"pastend.g64", pastend, "$PASTEND/", readerror, "a track past the end of the file"},
        {"toolong.g64", toolong, "/TOOLONG/:NOTES", readerror, "a track longer than any disk holds"},
        {"nosync.g64", nosync, "$NOSYNC/", readerror, "no sync mark on any track"},
        {"nolynx.lnx", replaced(lynx, "*LYNX", "*LYNQ"), "$NOLYNX/", readerror, "no Lynx directory"},
        // Counting 9 files where it holds 3, the files it holds still read.
        {"lying.lnx", replaced(lynx, "\r 3 \r", "\r 9 \r"), "/LYING/:RECS", ok, "counting more files than it holds"},
        // Cut inside its last file: the files before it still read, not that one.
        {"cut.lnx", lynx.substr(0, lynx.size() - 100), "/CUT/:RECS", readerror, "a file past the end"},
        {"cut.lnx", lynx.substr(0, lynx.size() - 100), "/CUT/:GAME", ok, ""},
    };
    std::ofstream(s.workpath("good.prg"), std::ios::binary) << good;
    for (const auto& h : table) {
        SCOPED_TRACE(std::string(h.name) + " " + h.open);
        std::ofstream(s.workpath(h.name), std::ios::binary) << h.content;
        auto opened = open(h.open[0] == '$' ? 0 : 2, h.open, false);
        ASSERT_TRUE(opened);
        EXPECT_EQ(statusline(false), h.status);
        close(h.open[0] == '$' ? 0 : 2, false);
        EXPECT_TRUE(content(h.name) == h.content);
        EXPECT_NE(s.log().find(h.logged), std::string::npos) << h.logged;
        ASSERT_EQ(open(0, "GOOD", false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == good);
        ASSERT_TRUE(close(0, false));
    }
}

} // namespace e2erequests
