// Disk images entered as directories, end to end over the real programs: images made by
// cc1541, every LOAD compared with what cbmconvert unpacks, every image fenneld wrote unpacked
// by cbmconvert and run through the tests' own consistency checker.
#include <filesystem>
#include <fstream>

#include "client/listing.h"
#include "client/requests.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000";

// Without i / 251 the pattern would repeat every 256 bytes. The slow extra term shifts it, so a
// sector that is swapped, lost or read twice shows up in a comparison. With seed 1 byte 0 is 7,
// while byte 256 is 8. The seed keeps the files of one test apart.
std::string data(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return d;
}

// The lines of a BASIC listing as LIST shows them.
const std::vector<d64::file> gamefiles = {
    {"pacman", "PRG", data(5000, 1)},
    {"hello", "PRG", data(300, 2)},
    {"notes", "SEQ", "SOME NOTES\r"},
};

} // namespace

// The steps share one current directory on the drive: each CD leaves it where the next step
// starts, so they cannot be reordered. The images are made, and the reference copies taken, before
// the first request.
TEST_P(RequestsE2E, ImageEnteredListedAndLoaded)
{
    fs::create_directories(s.workpath("disks"));
    ASSERT_TRUE(d64::make(s.workpath("disks/games.d64"), gamefiles));
    // The suffix is in capitals here and small in games.d64; both have to be taken for images.
    ASSERT_TRUE(d64::make(s.workpath("top.D64"), {{"one", "PRG", "ONE"}}));
    std::ofstream(s.workpath("fake.d64"), std::ios::binary) << std::string(1000, 'x'); // not an image's size
    auto unpacked = d64::unpack(s.workpath("disks/games.d64"));
    ASSERT_EQ(unpacked.size(), 3u);
    const d64::image before = d64::readfile(s.workpath("disks/games.d64"));

    // In its host directory an image is still a file of its own type, loaded whole.
    ASSERT_EQ(open(0, "TOP", false), 0x00);
    // The whole host file comes back, 683 sectors of 256 bytes, and not a file from inside the
    // image.
    EXPECT_EQ(readall(0, 65535, false).size(), d64::plainsize);
    ASSERT_TRUE(close(0, false));

    // The image as the last directory of a path.
    ASSERT_EQ(open(0, "$DISKS/GAMES/", false), 0x00);
    auto lines = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    // After the number and the space LIST adds, an entry's text is 27 characters wide. A shorter
    // number moves one blank from the end to the front, which keeps the names in one column: "20"
    // has two blanks before the name and three after the type, "2" has three and two.
    const std::vector<std::string> expected = {
        "1 {rvs on}\"TEST DISK       \" AB 2A",
        "20   \"PACMAN\"           PRG   ",
        "2    \"HELLO\"            PRG  ",
        "1    \"NOTES\"            SEQ  ",
        std::to_string(d64::blocksfree(before)) + " BLOCKS FREE.             ",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(d64::blocksfree(before), 664 - 23);
    // The path leads through the image without a CD, and the pattern after the colon is matched
    // against the entries inside it.
    EXPECT_EQ(open(0, "/DISKS/GAMES/:PAC*", true), 0x00);
    EXPECT_TRUE(readall(0, 254, true) == unpacked["pacman.prg"]);
    ASSERT_TRUE(close(0, true));

    // CD into it: the drive's directory until the left arrow leaves it.
    struct step {
        const char* command;
        std::string line;
    };
    // The pattern works for an image as for a directory: games.d64 is the only thing in DISKS that
    // G* can match at this point.
    for (const step& st : {step{"CD:DISKS", ok}, step{"CD:G*", ok}}) {
        // Channel 15 answers 0x02 for a refused command as well, as MD and RD below show, so only
        // the status line tells whether it worked.
        ASSERT_EQ(open(15, st.command, false), 0x02);
        EXPECT_EQ(statusline(false), st.line) << st.command;
    }
    struct loadcase {
        const char* name;
        std::uint8_t statusbyte;
        std::string line;
        std::string content;
    };
    // Without a type the first matching name is taken, whatever its type, so N* finds the SEQ
    // file. A type after the comma narrows the search: "0:*,S" skips both PRG files, and "NOTES,P"
    // fails although a NOTES exists.
    const loadcase loads[] = {
        {"HELLO", 0x00, ok, unpacked["hello.prg"]},
        {"N*", 0x00, ok, unpacked["notes.seq"]},
        {"0:*,S", 0x00, ok, unpacked["notes.seq"]},
        {"NOTES,P", 0x06, "62, FILE NOT FOUND,000,000,000", ""},
        {"NOSUCH", 0x06, "62, FILE NOT FOUND,000,000,000", ""},
    };
    for (const auto& l : loads) {
        SCOPED_TRACE(l.name);
        // Each name is loaded twice, once with length 254 and no checksum and once with length 0
        // and a checksum; both must give the same bytes.
        for (std::uint16_t length : {std::uint16_t{254}, std::uint16_t{0}}) {
            EXPECT_EQ(open(0, l.name, length == 0), l.statusbyte);
            EXPECT_EQ(statusline(false), l.line);
            if (l.statusbyte == 0x00) {
                EXPECT_TRUE(readall(0, length, length == 0) == l.content);
            }
            // The close is expected to succeed after a refused open too, so it stands outside the
            // condition.
            EXPECT_TRUE(close(0, false));
        }
    }
    ASSERT_EQ(open(0, "$:*=P", false), 0x00);
    lines = listlines(readall(0, 254, false));
    // Four lines are the title, the two PRG files and the blocks free line; NOTES is filtered out.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], expected[1]);
    EXPECT_EQ(lines[2], expected[2]);
    // The raw listing: the same entries as 32-byte records.
    ASSERT_EQ(open(2, "$", false), 0x00);
    std::string raw = readall(2, 254, false);
    // One leading byte, then a record each for the title and the three files, 129 bytes in all.
    // There is no record for the free blocks. Records start at 1, 33, 65 and 97, so PACMAN is at
    // 33 and NOTES at 97.
    ASSERT_EQ(raw.size(), 1 + 32 * 4u);
    EXPECT_EQ(raw.substr(1, 16), "TEST DISK       ");
    EXPECT_EQ(raw.substr(33, 6), "PACMAN");
    EXPECT_EQ(raw.substr(33 + 25, 3), "PRG");
    EXPECT_EQ(static_cast<unsigned char>(raw[33 + 24]) & 0x80, 0x80) << "a closed file";
    // The size is stored low byte first and is whole blocks times 256, not the file's length: 20
    // blocks give 5120, bytes 0 and 20, for a file of 5000. The casts keep bytes above 0x7F from
    // turning negative.
    EXPECT_EQ(static_cast<unsigned char>(raw[33 + 16]) | static_cast<unsigned char>(raw[33 + 17]) << 8, 20 * 256)
        << "its size gives the block count the BASIC form shows";
    EXPECT_EQ(raw.substr(97, 5), "NOTES");
    EXPECT_EQ(raw.substr(97 + 25, 3), "SEQ");

    // Directories cannot be made or removed inside an image. The failed CD:X must leave the drive
    // where it was, because the single left arrow after it has to end in DISKS.
    for (const step& st : {step{"MD:SUB", "31, UNKNOWN COMMAND,000,000,000"},
                           step{"RD:SUB", "31, UNKNOWN COMMAND,000,000,000"}, step{"CD:X", "39, PATH NOT FOUND,000,000,000"},
                           step{"CD_", ok}}) {
        ASSERT_EQ(open(15, st.command, false), 0x02);
        EXPECT_EQ(statusline(false), st.line) << st.command;
    }
    ASSERT_EQ(open(0, "$", false), 0x00);
    lines = listlines(readall(0, 254, false));
    // Comparing rfind at position 0 tests for a prefix, so blanks after the type do not matter.
    // The image is listed as a file of 683 blocks, its 174848 bytes divided by 256.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("683  \"GAMES\"            D64", 0) == 0; }),
              lines.end())
        << "back in the directory that holds the image";
    // A directory of the same name wins; a file of another size is no image; CD// leaves too.
    fs::create_directories(s.workpath("disks/games"));
    // Two left arrows go from the directory GAMES through DISKS to the root, where fake.d64 and
    // top.D64 lie. The refused CD:FAKE stays in the root, so CD:TOP can follow.
    for (const step& st : {step{"CD:GAMES", ok}, step{"CD_", ok}, step{"CD_", ok}, step{"CD:FAKE", "39, PATH NOT FOUND,000,000,000"},
                           step{"CD:TOP", ok}}) {
        ASSERT_EQ(open(15, st.command, false), 0x02);
        EXPECT_EQ(statusline(false), st.line) << st.command;
    }
    ASSERT_EQ(open(0, "ONE", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "ONE");
    ASSERT_TRUE(close(0, false));
    // An image removed on the host while the drive stands in it: the left arrow only leaves it.
    fs::remove(s.workpath("top.D64"));
    ASSERT_EQ(open(15, "CD_", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    ASSERT_EQ(open(0, "$:D*", false), 0x00);
    lines = listlines(readall(0, 254, false));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\"DISKS\"") != std::string::npos; }),
              lines.end())
        << "still in the directory that held the image";
    EXPECT_TRUE(d64::readfile(s.workpath("disks/games.d64")) == before) << "reading changes nothing";
}

// The drive stays inside the image for the whole test, and each step builds on the files the one
// before left. The image is read again from the host after each change, so what is checked is what
// reached the disk.
TEST_P(RequestsE2E, ImageSaveReplaceScratch)
{
    ASSERT_TRUE(d64::make(s.workpath("games.d64"), gamefiles));
    const fs::path image = s.workpath("games.d64");
    const auto original = d64::unpack(image);
    ASSERT_EQ(open(15, "CD:GAMES", false), 0x02);
    ASSERT_EQ(statusline(false), ok);

    // Gives back the status of the open and writes only after 0x04, so refusals can be tested with
    // it too. Failures inside are EXPECTs because a fatal assertion cannot stand in a function
    // that returns a value.
    auto save = [&](int channel, const char* name, const std::string& content, bool crc) {
        auto status = open(channel, name, crc);
        if (status != 0x04)
            return status;
        // 7000 bytes fill 27 sectors and 142 bytes of the next, so a later write has to go on
        // inside a partly filled sector. 20000 bytes go out as 7000, 7000 and 6000. Empty content
        // skips the loop and leaves just open and close.
        for (std::size_t at = 0; at < content.size(); at += 7000) {
            auto w = write(channel, std::string_view(content).substr(at, 7000), crc);
            EXPECT_TRUE(w && w->status == 0x00) << "block at " << at;
        }
        EXPECT_TRUE(close(channel, crc));
        return status;
    };
    // The checker returns a list of complaints, and joined to an empty string it means none. The
    // size must stay as well, since a save uses sectors the image already has.
    auto sound = [&](const char* what) {
        d64::image now = d64::readfile(image);
        EXPECT_EQ(now.size(), d64::plainsize) << what;
        EXPECT_EQ(d64::joined(d64::check(now)), "") << what;
    };

    const std::string first = data(20000, 3), second = data(600, 4);
    EXPECT_EQ(save(1, "NEW", first, false), 0x04);
    EXPECT_EQ(statusline(false), ok);
    sound("after a SAVE");
    EXPECT_EQ(save(2, "LOG,S,W", "LINE\r", true), 0x04);
    EXPECT_EQ(save(1, "EMPTY", "", false), 0x04);
    sound("after a SAVE of nothing");
    auto files = d64::unpack(image);
    EXPECT_TRUE(files["new.prg"] == first);
    EXPECT_EQ(files["log.seq"], "LINE\r");
    EXPECT_EQ(files["empty.prg"], "");
    // The files that were there first must survive the saves byte for byte.
    for (const auto& [name, content] : original)
        EXPECT_TRUE(files[name] == content) << name << " is untouched";

    struct refusal {
        const char* name;
        int channel;
        std::string line;
    };
    // All four are refused at the open, before a byte is written. NOTES is there as SEQ and the
    // save would make a PRG, so the name alone decides that a file exists.
    for (const auto& r : {refusal{"NEW", 1, "63, FILE EXISTS,000,000,000"}, refusal{"NOTES", 1, "63, FILE EXISTS,000,000,000"},
                          refusal{"A*B", 1, "33, SYNTAX ERROR,000,000,000"},
                          // A type the image cannot store (",L," and a byte ask for a relative
                          // file: "X,L,W" is one of record length 87).
                          refusal{"X,Q,W", 2, "33, SYNTAX ERROR,000,000,000"}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open(r.channel, r.name, false), 0x06);
        EXPECT_EQ(statusline(false), r.line);
    }

    // '@0:' replaces: the new chain first, the old one freed after.
    EXPECT_EQ(save(1, "@0:NEW", second, true), 0x04);
    sound("after a replace");
    files = d64::unpack(image);
    EXPECT_TRUE(files["new.prg"] == second);
    // The three added entries are NEW, LOG and EMPTY. A replace that left the old NEW beside the
    // new one, or dropped EMPTY, would change the count.
    EXPECT_EQ(files.size(), original.size() + 3);
    ASSERT_EQ(open(0, "NEW", false), 0x00);
    EXPECT_TRUE(readall(0, 254, false) == second);
    ASSERT_TRUE(close(0, false));

    // Scratch frees every matching file and counts them.
    struct scratchcase {
        const char* command;
        std::string line;
    };
    // N*=P takes NEW and passes NOTES by, since that is SEQ; *=S then takes NOTES and LOG. No
    // match is still status 01, with a count of zero.
    for (const auto& c : {scratchcase{"S:N*=P", "01, FILES SCRATCHED,001,000,000"},
                          scratchcase{"S:*=S", "01, FILES SCRATCHED,002,000,000"},
                          scratchcase{"S:NOSUCH", "01, FILES SCRATCHED,000,000,000"}}) {
        ASSERT_EQ(open(15, c.command, false), 0x02);
        EXPECT_EQ(statusline(false), c.line) << c.command;
        sound(c.command);
    }
    files = d64::unpack(image);
    EXPECT_EQ(files.count("new.prg") + files.count("notes.seq") + files.count("log.seq"), 0u);
    EXPECT_TRUE(files["pacman.prg"] == original.at("pacman.prg"));
    // The last 1 is EMPTY: a file without data still holds one sector.
    EXPECT_EQ(d64::blocksfree(d64::readfile(image)), 664 - 20 - 2 - 1) << "pacman, hello and empty are left";
    EXPECT_EQ(d64::joined(d64::check(d64::readfile(image))), "");
}

TEST_P(RequestsE2E, ImageFullDiskDirectoryAndProtection)
{
    // A disk with 30 blocks free: the block that does not fit is refused whole.
    ASSERT_TRUE(d64::make(s.workpath("full.d64"), {{"big", "PRG", data(254 * 634, 5)}}));
    // BIG fills exactly 634 sectors, which leaves 664 - 634 = 30.
    ASSERT_EQ(d64::blocksfree(d64::readfile(s.workpath("full.d64"))), 30);
    ASSERT_EQ(open(1, "/FULL/:FIT", false), 0x04);
    // Exactly 29 full sectors, so one stays free and the next write has to start in it.
    auto w = write(1, data(254 * 29, 6), false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x00);
    w = write(1, data(254 * 2, 7), false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x02) << "two more blocks do not fit in one";
    EXPECT_EQ(statusline(false), "72, PARTITION FULL,000,000,000");
    // The refusal does not end the save: the channel stays open and takes a smaller block, and 200
    // bytes fit in the one sector left.
    w = write(1, data(200, 8), false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x00) << "the last block still fits";
    ASSERT_TRUE(close(1, false));
    d64::image full = d64::readfile(s.workpath("full.d64"));
    EXPECT_EQ(d64::joined(d64::check(full)), "");
    EXPECT_EQ(d64::blocksfree(full), 0);
    // The file is the two accepted writes joined, with nothing of the refused one between them.
    EXPECT_TRUE(d64::unpack(s.workpath("full.d64"))["fit.prg"] == data(254 * 29, 6) + data(200, 8));

    // An image with its 683 error bytes is an image too; they stay as they were.
    ASSERT_TRUE(d64::make(s.workpath("errors.d64"), gamefiles));
    d64::image witherrors = d64::readfile(s.workpath("errors.d64"));
    // The error bytes follow the last sector, one for each of the 683, so growing the image
    // appends them without moving a sector.
    witherrors.resize(d64::witherrors, 0x01);
    d64::writefile(s.workpath("errors.d64"), witherrors);
    ASSERT_EQ(open(1, "/ERRORS/:ADDED", true), 0x04);
    ASSERT_TRUE(write(1, "ADDED", true));
    ASSERT_TRUE(close(1, true));
    ASSERT_EQ(open(0, "/ERRORS/:ADDED", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "ADDED");
    d64::image after = d64::readfile(s.workpath("errors.d64"));
    ASSERT_EQ(after.size(), d64::witherrors);
    EXPECT_EQ(d64::joined(d64::check(after)), "");
    EXPECT_TRUE(std::equal(after.begin() + d64::plainsize, after.end(), witherrors.begin() + d64::plainsize))
        << "the error bytes are untouched";

    // 144 entries: the directory is full.
    std::vector<d64::file> many;
    // The directory has room for 18 sectors of 8 entries. Each file takes one block, so 520 blocks
    // are still free and only the directory can be the reason for the refusal.
    for (int i = 0; i < 144; ++i)
        many.push_back({'f' + std::to_string(i), "PRG", "x"});
    ASSERT_TRUE(d64::make(s.workpath("many.d64"), many));
    d64::image manybefore = d64::readfile(s.workpath("many.d64"));
    EXPECT_EQ(open(1, "/MANY/:ONE MORE", false), 0x06);
    EXPECT_EQ(statusline(false), "72, PARTITION FULL,000,000,000");
    ASSERT_EQ(open(0, "$MANY/", false), 0x00);
    // The title, 144 entries and the blocks free line.
    EXPECT_EQ(listlines(readall(0, 65535, false)).size(), 146u);

    // Another DOS version byte is the disk's own write protection: 26, nothing changed.
    ASSERT_TRUE(d64::make(s.workpath("locked.d64"), gamefiles));
    d64::image locked = d64::readfile(s.workpath("locked.d64"));
    // Byte 2 of track 18, sector 0 holds the DOS version, 'A' (0x41) on an ordinary 1541 disk;
    // 0x42 is 'B'.
    locked[d64::offset(18, 0) + 2] = 0x42;
    d64::writefile(s.workpath("locked.d64"), locked);
    for (const char* command : {"S/LOCKED/:*"}) {
        ASSERT_EQ(open(15, command, false), 0x02);
        EXPECT_EQ(statusline(false), "26, WRITE PROTECT ON,000,000,000");
    }
    EXPECT_EQ(open(1, "/LOCKED/:NEW", false), 0x06);
    EXPECT_EQ(statusline(false), "26, WRITE PROTECT ON,000,000,000");
    // Whole images are compared, so a refused command may not leave even a changed BAM or
    // directory byte behind.
    EXPECT_TRUE(d64::readfile(s.workpath("locked.d64")) == locked);
    EXPECT_TRUE(d64::readfile(s.workpath("many.d64")) == manybefore);
}

TEST_P(RequestsE2E, ImageBrokenChainsEndWithAReadError)
{
    ASSERT_TRUE(d64::make(s.workpath("broken.d64"), gamefiles));
    d64::image d = d64::readfile(s.workpath("broken.d64"));
    auto files = d64::entries(d);
    ASSERT_EQ(files.size(), 3u);
    // PACMAN's second sector links back to its first; HELLO's first leads off the disk.
    std::uint8_t* pac = d.data() + d64::offset(files[0].track, files[0].sector);
    std::uint8_t* second = d.data() + d64::offset(pac[0], pac[1]);
    second[0] = static_cast<std::uint8_t>(files[0].track), second[1] = static_cast<std::uint8_t>(files[0].sector);
    std::uint8_t* hello = d.data() + d64::offset(files[1].track, files[1].sector);
    // A 35-track image has no track 40, so this link cannot be followed.
    hello[0] = 40, hello[1] = 3;
    d64::writefile(s.workpath("broken.d64"), d);
    const std::string pacman = gamefiles[0].content;

    for (const char* name : {"/BROKEN/:PACMAN", "/BROKEN/:HELLO"}) {
        SCOPED_TRACE(name);
        // The open succeeds, because the first sector is there; the damage comes out only while
        // reading, and the status line reports it after the data.
        ASSERT_EQ(open(0, name, false), 0x00);
        std::string got = readall(0, 254, false);
        // This sets an upper limit: a result under 508 bytes is compared with itself, a longer one
        // with 508. Following the loop past two sectors would fail here.
        EXPECT_EQ(got.size(), 2 * 254u > got.size() ? got.size() : 508u);
        EXPECT_EQ(statusline(false), "23, READ ERROR,000,000,000");
        ASSERT_TRUE(close(0, false));
    }
    ASSERT_EQ(open(0, "/BROKEN/:PACMAN", false), 0x00);
    EXPECT_TRUE(readall(0, 0, false) == pacman.substr(0, 508)) << "two sectors, then the loop is seen";
}

// A locked file (type bit 0x40, made by cc1541 -P) lists with '<' and is never scratched: as on
// a 1541 a scratch passes it by, and the count in the status line leaves it out.
TEST_P(RequestsE2E, LockedFileInAnImageIsNotScratched)
{
    const std::string locked = "LOCKED FILE\r";
    std::vector<d64::file> withlocked = gamefiles;
    // The fourth field is an option handed to cc1541 for this one file.
    withlocked.push_back({"locked", "PRG", locked, "-P"});
    ASSERT_TRUE(d64::make(s.workpath("games.d64"), withlocked));
    const fs::path image = s.workpath("games.d64");
    // 0xC2 is 0x80 for closed, 0x40 for locked and 2 for PRG. The test means nothing unless the
    // lock bit is really set, so this is checked first.
    ASSERT_EQ(d64::entries(d64::readfile(image)).back().type, 0xC2) << "cc1541 made no locked PRG";
    ASSERT_EQ(open(15, "CD:GAMES", false), 0x02);
    ASSERT_EQ(statusline(false), ok);

    ASSERT_EQ(open(0, "$:L*", false), 0x00);
    auto lines = listlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(lines.size(), 3u);
    // The '<' takes the place of the first blank after the type, so the text keeps its width of
    // 27.
    EXPECT_EQ(lines[1], "1    \"LOCKED\"" + std::string(11, ' ') + "PRG< ");

    struct scratchcase {
        const char* command;
        std::string line;
        std::vector<std::string> left; // the entries afterwards, in directory order
    };
    // The cases run in this order on one image, each on what the last one left: first nothing
    // goes, then PACMAN and HELLO, then NOTES. LOCKED matches all three patterns and is never
    // counted.
    const scratchcase cases[] = {
        {"S:LOCKED", "01, FILES SCRATCHED,000,000,000", {"PACMAN", "HELLO", "NOTES", "LOCKED"}},
        {"S:*=P", "01, FILES SCRATCHED,002,000,000", {"NOTES", "LOCKED"}},
        {"S:*", "01, FILES SCRATCHED,001,000,000", {"LOCKED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(open(15, c.command, false), 0x02);
        EXPECT_EQ(statusline(false), c.line);
        d64::image d = d64::readfile(image);
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        std::vector<std::string> names;
        for (const auto& e : d64::entries(d))
            names.push_back(e.name);
        EXPECT_EQ(names, c.left);
    }
    ASSERT_EQ(open(0, "LOCKED", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), locked);
    ASSERT_TRUE(close(0, false));
    EXPECT_EQ(d64::unpack(image)["locked.prg"], locked);
    // The 12 bytes of LOCKED hold one block; every other file's sectors are free again.
    EXPECT_EQ(d64::blocksfree(d64::readfile(image)), 664 - 1);
}

} // namespace e2erequests
