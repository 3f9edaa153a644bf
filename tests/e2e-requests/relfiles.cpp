// Relative files on a host directory, end to end over the real programs: a PC64 .r00 file made
// with ",L," and written and read record by record through P on channel 15, reopened by name,
// then packed into an image and unpacked again by cbmconvert, the judge of its records and
// record length; a .r00 file cbmconvert made from an image read record by record, listed with
// the blocks cc1541 counts for it; and the answers a drive gives around them.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string ok = "00, OK,000,000,000";
const std::string notpresent = "50, RECORD NOT PRESENT,000,000,000";
const std::string overflow = "51, OVERFLOW IN RECORD,000,000,000";
const std::string mismatch = "64, FILE TYPE MISMATCH,000,000,000";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The PC64 header of a relative file, as the format describes it.
std::string r00header(const std::string& name, unsigned char recordlength)
{
    return "C64File"s + '\0' + name + std::string(16 - name.size(), '\0') + '\0' + static_cast<char>(recordlength);
}

// A record of the given length: its bytes, then 0x00.
std::string record(const std::string& start, std::size_t length) { return start + std::string(length - start.size(), '\0'); }

// What a read of a record delivers: its bytes up to the last that is not 0x00, at least one.
std::string delivered(const std::string& r)
{
    std::size_t end = r.find_last_not_of('\0');
    return r.substr(0, end == std::string::npos ? 1 : end + 1);
}

// The files cbmconvert writes from an image, in PC64 form (-P) or native (-N): host name to bytes.
std::map<std::string, std::string> unpacked(const fs::path& image, const fs::path& into, const char* form)
{
    fs::remove_all(into);
    fs::create_directories(into);
    std::map<std::string, std::string> files;
    if (shellstatus("cd '" + into.string() + "' && cbmconvert " + form + " -d '" + image.string() + "'") != 0)
        return files;
    for (const auto& f : fs::directory_iterator(into))
        files[f.path().filename().string()] = slurp(f.path());
    return files;
}

// cc1541's block count of the one file of an image.
int judgeblocks(const fs::path& image)
{
    for (const auto& f : d64::listing(image))
        if (f.type.starts_with("rel"))
            return f.blocks;
    return -1;
}

} // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RelativeFiles); // the nibble and serial suites leave it out

void RelativeFiles::position(int channel, unsigned number, unsigned char at)
{
    // The secondary address plus 96, as programs send it; every other P in the CRC form.
    std::string p = "P"s + static_cast<char>(96 + channel) + static_cast<char>(number & 0xFF) +
                    static_cast<char>(number >> 8) + static_cast<char>(at);
    ASSERT_EQ(open(15, "", false), 0x02); // OPEN 15,8,15: statusline() closes it
    auto w = write(15, p, number % 2 == 0);
    ASSERT_TRUE(w && w->ack == 0x00 && w->status == 0x00) << "P " << number;
}

void RelativeFiles::put(int channel, const std::string& data)
{
    auto w = write(channel, data, false);
    ASSERT_TRUE(w && w->ack == 0x00) << data;
    EXPECT_EQ(w->status, 0x00) << data;
}

std::pair<std::string, int> RelativeFiles::get(int channel, std::uint16_t length)
{
    auto r = read(channel, length, true);
    if (!r)
        return {"(no reply)", -1};
    return {text(r->data), r->status};
}

TEST_P(RelativeFiles, WrittenByPositionReadBackAndJudgedByCbmconvert)
{
    ASSERT_EQ(open(2, "ADDRS,L,"s + '\x14', false), 0x04);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(slurp(s.workpath("addrs.r00")), r00header("ADDRS", 20)) << "a new file holds no records";

    position(2, 3);
    EXPECT_EQ(statusline(false), notpresent);
    put(2, "CHARLIE");
    EXPECT_EQ(statusline(false), ok);
    position(2, 1);
    put(2, "ALICE");
    put(2, "BOB\r"); // the next record without a P, as PRINT# goes on
    position(2, 4);
    put(2, "0123456789ABCDEFGHIJKLMNO"); // 25 bytes into 20
    EXPECT_EQ(statusline(false), overflow);
    position(2, 1, 4);
    put(2, "X"); // from the fourth byte: the rest of the record becomes 0x00
    EXPECT_EQ(statusline(false), ok);

    const std::string records = record("ALIX", 20) + record("BOB\r", 20) + record("CHARLIE", 20) +
                                "0123456789ABCDEFGHIJ";
    EXPECT_EQ(slurp(s.workpath("addrs.r00")), r00header("ADDRS", 20) + records) << "in the file before the answer";

    position(2, 2, 2);
    EXPECT_EQ(get(2), (std::pair<std::string, int>{"OB\r", 0x42}));
    EXPECT_EQ(get(2, 3), (std::pair<std::string, int>{"CHA", 0x00})) << "the next record";
    EXPECT_EQ(get(2, 4), (std::pair<std::string, int>{"RLIE", 0x40}));
    EXPECT_EQ(get(2), (std::pair<std::string, int>{"0123456789ABCDEFGHIJ", 0x42}));
    EXPECT_EQ(get(2).first, "");
    EXPECT_EQ(statusline(false), notpresent);
    // The tool's command sends a text with 0x00 in it whole: record 256, not 1.
    client::session session{s.link(), false};
    std::string line;
    EXPECT_EQ(client::command(session, client::typed("p\\x62\\x00\\x01"), line), client::outcome::refused);
    EXPECT_EQ(line, notpresent);
    EXPECT_EQ(client::command(session, client::typed("p\\x62\\x01\\x00"), line), client::outcome::ok);
    EXPECT_EQ(get(2).first, "ALIX");
    ASSERT_TRUE(close(2, false));

    // Reopened by its name alone, or with its own length; another length or a file of another
    // type of the name is refused as a drive refuses it.
    ASSERT_EQ(open(3, "ADDRS", true), 0x00);
    position(3, 3);
    EXPECT_EQ(get(3).first, "CHARLIE");
    ASSERT_EQ(open(4, "0:ADDRS,L,"s + '\x14', false), 0x00);
    position(4, 1);
    EXPECT_EQ(get(4).first, "ALIX");
    EXPECT_EQ(open(5, "ADDRS,L,"s + '\x15', false), 0x06);
    EXPECT_EQ(statusline(false), notpresent);
    for (int c : {3, 4})
        ASSERT_TRUE(close(c, false));

    // Listed as REL with its data sector and side sector.
    ASSERT_EQ(open(0, "$", false), 0x00);
    EXPECT_EQ(listedrelblocks(readall(0, 254, false), "ADDRS"), 2);

    // cbmconvert packs the drive's file into an image and unpacks the same records and length.
    const fs::path image = s.dirs().root / "judge.d64";
    ASSERT_EQ(shellstatus("cd '" + s.dirs().work.string() + "' && cbmconvert -p -D4 '" + image.string() + "' addrs.r00"), 0);
    EXPECT_EQ(judgeblocks(image), 2);
    auto pc64 = unpacked(image, s.dirs().root / "pc64", "-P");
    ASSERT_EQ(pc64.size(), 1u);
    const std::string& back = pc64.begin()->second;
    ASSERT_GE(back.size(), 26u);
    EXPECT_EQ(back.substr(0, 8), "C64File"s + '\0');
    EXPECT_EQ(static_cast<unsigned char>(back[25]), 20) << "the record length";
    EXPECT_EQ(back.substr(26), records);
    auto native = unpacked(image, s.dirs().root / "native", "-N");
    ASSERT_EQ(native.size(), 1u);
    EXPECT_EQ(native.begin()->second, records);
}

TEST_P(RelativeFiles, MadeByCbmconvertFromAnImageReadRecordByRecord)
{
    // Records of 37 bytes spanning sectors, some with 0x00 bytes inside or at their end, one
    // all 0x00; and a file of 130 sectors, which needs a second side sector.
    struct file {
        std::string name;
        unsigned char length;
        std::vector<std::string> records;
    };
    std::vector<file> files = {{"BOOK", 37, {}}, {"BIG", 254, {}}};
    for (unsigned i = 0; i < 100; ++i) {
        std::string r(37, '\0');
        for (unsigned j = 0; j < (i * 7) % 38; ++j)
            r[j] = static_cast<char>((i * 31 + j * 3 + 1) % 256);
        if (i % 9 == 4)
            r[20] = '\0';
        files[0].records.push_back(r);
    }
    for (unsigned i = 0; i < 130; ++i)
        files[1].records.push_back(std::string(254 - i, static_cast<char>('A' + i % 26)) + std::string(i, '\0'));

    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // The test's own .r00, into an image and out again as cbmconvert writes it.
        const fs::path made = s.dirs().root / (f.name + ".r00"), image = s.dirs().root / (f.name + ".d64");
        std::string all;
        for (const auto& r : f.records)
            all += r;
        std::ofstream(made, std::ios::binary) << r00header(f.name, f.length) << all;
        ASSERT_EQ(shellstatus("cbmconvert -p -D4 '" + image.string() + "' '" + made.string() + "'"), 0);
        ASSERT_EQ(shellstatus("cd '" + s.dirs().work.string() + "' && cbmconvert -P -d '" + image.string() + "'"), 0);

        ASSERT_EQ(open(2, f.name, false), 0x00);
        EXPECT_EQ(statusline(false), ok);
        for (std::size_t i = f.records.size(); i-- > 0;) { // backwards: each by its P
            position(2, static_cast<unsigned>(i + 1));
            ASSERT_EQ(get(2).first, delivered(f.records[i])) << "record " << i + 1;
        }
        position(2, static_cast<unsigned>(f.records.size() + 1));
        EXPECT_EQ(statusline(false), notpresent);
        ASSERT_TRUE(close(2, false));

        ASSERT_EQ(open(0, "$", false), 0x00);
        EXPECT_EQ(listedrelblocks(readall(0, 254, false), f.name), judgeblocks(image)) << "as cc1541 counts it";
    }
}

TEST_P(RelativeFiles, AnswersAsADriveDoes)
{
    build(s, {{"prog,prg", 'f', "PRG"}, {"notes,seq", 'f', "SEQ"}});
    struct row {
        std::string name;
        std::uint8_t reply;
        std::string status;
        unsigned length; // of the .r00 file the open made, 0 none
    };
    // The length byte is raw: ',' ':' '/' '=' '*' are lengths as any other byte.
    const row rows[] = {
        {"PROG,L,"s + '\x14', 0x06, mismatch, 0},
        {"NEW,L,", 0x06, notpresent, 0}, // a length byte 0x00 ends the name
        {"NEW,L,"s + '\xFF', 0x06, overflow, 0},
        {"COMMA,L,,", 0x04, ok, ','},
        {"COLON,L,:", 0x04, ok, ':'},
        {"SLASH,L,/", 0x04, ok, '/'},
        {"EQUALS,L,=", 0x04, ok, '='},
        {"STAR,L,*", 0x04, ok, '*'},
        {"ONE,L,"s + '\x01', 0x04, ok, 1},
        {"LONGEST,L,"s + '\xFE', 0x04, ok, 254},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open(2, r.name, false), r.reply);
        EXPECT_EQ(statusline(false), r.status);
        if (r.length) {
            std::string name = r.name.substr(0, r.name.find(','));
            std::string lower;
            for (char c : name)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(slurp(s.workpath(lower + ".r00")), r00header(name, static_cast<unsigned char>(r.length)));
        }
        ASSERT_TRUE(close(2, false));
    }

    // P names a channel: nothing open there is no channel, a SEQ file has no records.
    ASSERT_EQ(open(3, "NOTES", false), 0x00);
    struct prow {
        int channel;
        std::string status;
    };
    for (const auto& p : {prow{4, "70, NO CHANNEL,000,000,000"}, prow{3, mismatch}}) {
        position(p.channel, 1);
        EXPECT_EQ(statusline(false), p.status) << "channel " << p.channel;
    }
    ASSERT_TRUE(close(3, false));

    // A second file of a name gets the next digits; copy refuses a relative file; rename keeps
    // the host name and the record length; scratch removes it.
    ASSERT_EQ(open(2, "ONE,L,"s + '\x01', false), 0x00) << "the one that exists";
    ASSERT_TRUE(close(2, false));
    std::ofstream(s.workpath("two.r00"), std::ios::binary) << r00header("OTHER", 9); // lists as OTHER
    ASSERT_EQ(open(2, "TWO,L,"s + '\x05', false), 0x04);
    ASSERT_TRUE(close(2, false));
    EXPECT_EQ(slurp(s.workpath("two.r01")), r00header("TWO", 5));
    ASSERT_EQ(open(15, "C:COPY=ONE", false), 0x02);
    EXPECT_EQ(statusline(false), mismatch);
    EXPECT_FALSE(fs::exists(s.workpath("copy.r00")));
    ASSERT_EQ(open(15, "R:UNO=ONE", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(slurp(s.workpath("one.r00")), r00header("UNO", 1));
    ASSERT_EQ(open(2, "UNO,L,"s + '\x01', false), 0x00);
    ASSERT_TRUE(close(2, false));
    ASSERT_EQ(open(15, "S:UNO", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_FALSE(fs::exists(s.workpath("one.r00")));
}

} // namespace e2erequests
