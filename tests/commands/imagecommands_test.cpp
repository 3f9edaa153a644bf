// Rename and copy inside a disk image made by cc1541: status line, log line, and the image
// afterwards as the tests' own checker and cbmconvert read it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "server/fenneld.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;

const char* const ok = "00, OK,000,000,000\r";

std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

std::string data(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 37 + seed * 11 + i / 253) & 0xFF);
    return d;
}

// GAME spans three sectors and ends in the middle of one; OTHER fills its two exactly.
const std::vector<d64::file> files = {
    {"game", "PRG", data(600, 1)}, {"notes", "SEQ", "NOTES\r"}, {"other", "USR", data(508, 2)}};

class ImageCommands : public HostTree {
protected:
    fs::path image() const { return fs::path(top) / "disk.d64"; }

    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        newlog();
        commandchannel(text, command.size());
        return newlog();
    }

    // The files of the image by name ("NAME.type" as cbmconvert names them) with their bytes.
    static std::map<std::string, std::string> unpacked(const fs::path& path) { return d64::unpack(path); }
};

TEST_F(ImageCommands, RenameRewritesOnlyTheName)
{
    struct row {
        const char* command;
        const char* status;
        const char* log;
        const char* oldname; // the entry renamed, in the image's PETSCII
        const char* newname;
    };
    const row rows[] = {
        {"R/DISK/:SHIP=GAME", ok, "Rename \"disk.d64/game\" to \"disk.d64/ship\"\n", "GAME", "SHIP"},
        {"R/DISK/:SHIP=G*", ok, "Rename \"disk.d64/game\" to \"disk.d64/ship\"\n", "GAME", "SHIP"},
        {"R/DISK/:LOG=NOTES,S", ok, "Rename \"disk.d64/notes\" to \"disk.d64/log\"\n", "NOTES", "LOG"},
        {"R/DISK/:A NAME OF SIXTEEN=OTHER", ok, "Rename \"disk.d64/other\" to \"disk.d64/a name of sixtee\"\n",
         "OTHER", "A NAME OF SIXTEE"},
        {"R/DISK/:NOTES=GAME", "63, FILE EXISTS,000,000,000\r", "Rename \"disk.d64/game\" to \"disk.d64/notes\": 63, FILE EXISTS,000,000,000\n",
         nullptr, nullptr},
        {"R/DISK/:X=GAME,S", "62, FILE NOT FOUND,000,000,000\r", "Rename \"disk.d64/game\" to \"disk.d64/x\": 62, FILE NOT FOUND,000,000,000\n",
         nullptr, nullptr},
        {"R/DISK/:X*=GAME", "33, SYNTAX ERROR,000,000,000\r", "Rename \"game\" to \"disk.d64/x*\": 33, SYNTAX ERROR,000,000,000\n", nullptr,
         nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        ASSERT_TRUE(d64::make(image(), files));
        const d64::image before = d64::readfile(image());
        EXPECT_EQ(run(r.command), r.log);
        EXPECT_EQ(statusline(), r.status);
        d64::image after = d64::readfile(image());
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        if (!r.newname) {
            EXPECT_TRUE(after == before) << "the image changed";
            continue;
        }
        // Only the 16 name bytes of the one entry differ.
        auto entries = d64::entries(before);
        auto renamed = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == r.oldname; });
        ASSERT_NE(renamed, entries.end());
        std::size_t slot = static_cast<std::size_t>(d64::offset(18, 1)) + 32 * static_cast<std::size_t>(renamed - entries.begin());
        for (std::size_t i = 0; i < before.size(); ++i)
            if (i < slot + 5 || i >= slot + 21) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i << " outside the name field changed";
            }
        std::string name(r.newname);
        name.resize(16, '\xA0');
        EXPECT_EQ(std::string(after.begin() + static_cast<long>(slot) + 5, after.begin() + static_cast<long>(slot) + 21), name);
    }
}

TEST_F(ImageCommands, CopyMakesANewFileAndNothingElse)
{
    struct row {
        const char* command;
        const char* status;
        const char* log;
        const char* made;    // the new file as cbmconvert names it, or nullptr: the image unchanged
        std::string content;
        int blocks;
    };
    const row rows[] = {
        {"C/DISK/:BOTH=GAME,NOTES", ok, "Copy \"disk.d64/game\",\"disk.d64/notes\" to \"disk.d64/both\"\n",
         "both.prg", files[0].content + files[1].content, 3},
        {"C/DISK/:TWICE=OTHER,O*", ok, "Copy \"disk.d64/other\",\"disk.d64/other\" to \"disk.d64/twice\"\n",
         "twice.usr", files[2].content + files[2].content, 4},
        {"C/DISK/:LOG=N*", ok, "Copy \"disk.d64/notes\" to \"disk.d64/log\"\n", "log.seq", files[1].content, 1},
        {"C/DISK/:GAME=GAME", "63, FILE EXISTS,000,000,000\r", "Copy \"disk.d64/game\" to \"disk.d64/game\": 63, FILE EXISTS,000,000,000\n",
         nullptr, "", 0},
        {"C/DISK/:X=GAME,NOPE", "62, FILE NOT FOUND,000,000,000\r",
         "Copy \"disk.d64/game\",\"disk.d64/nope\" to \"disk.d64/x\": 62, FILE NOT FOUND,000,000,000\n", nullptr, "", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        ASSERT_TRUE(d64::make(image(), files));
        const d64::image before = d64::readfile(image());
        const auto unpackedbefore = unpacked(image());
        ASSERT_EQ(unpackedbefore.size(), 3u);
        EXPECT_EQ(run(r.command), r.log);
        EXPECT_EQ(statusline(), r.status);
        d64::image after = d64::readfile(image());
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        if (!r.made) {
            EXPECT_TRUE(after == before) << "the image changed";
            continue;
        }
        auto now = unpacked(image());
        EXPECT_EQ(now.size(), 4u);
        EXPECT_TRUE(now[r.made] == r.content) << r.made << " holds " << now[r.made].size() << " bytes";
        for (const auto& [name, content] : unpackedbefore)
            EXPECT_TRUE(now[name] == content) << name << " changed";
        EXPECT_EQ(d64::blocksfree(after), d64::blocksfree(before) - r.blocks);
        EXPECT_EQ(d64::entries(after).back().blocks, r.blocks);
    }
}

// The copy needs a ninth entry, so a new directory sector; a copy that does not fit, a full
// directory and a write-protected disk change nothing.
TEST_F(ImageCommands, CopyAtTheEdgesOfTheDisk)
{
    std::vector<d64::file> eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back({'f' + std::to_string(i), "PRG", data(100 + i, static_cast<unsigned>(i))});
    ASSERT_TRUE(d64::make(image(), eight));
    EXPECT_EQ(run("C/DISK/:NINE=F7,F0"), "Copy \"disk.d64/f7\",\"disk.d64/f0\" to \"disk.d64/nine\"\n");
    EXPECT_EQ(statusline(), ok);
    d64::image after = d64::readfile(image());
    EXPECT_EQ(d64::joined(d64::check(after)), "");
    ASSERT_EQ(d64::entries(after).size(), 9u);
    EXPECT_TRUE(unpacked(image())["nine.prg"] == eight[7].content + eight[0].content);

    struct edge {
        const char* what;
        std::vector<d64::file> files;
        int dosversion; // 0: as made
        const char* command;
        const char* status;
    };
    std::vector<d64::file> many;
    for (int i = 0; i < 144; ++i)
        many.push_back({'f' + std::to_string(i), "PRG", "x"});
    const edge edges[] = {
        {"disk full", {{"big", "PRG", data(254 * 340, 3)}}, 0, "C/DISK/:TWICE=BIG", "72, PARTITION FULL,000,000,000\r"},
        {"directory full", many, 0, "C/DISK/:ONE MORE=F1", "72, PARTITION FULL,000,000,000\r"},
        {"write protected", files, 0x42, "C/DISK/:X=GAME", "26, WRITE PROTECT ON,000,000,000\r"},
        {"write protected, rename", files, 0x42, "R/DISK/:X=GAME", "26, WRITE PROTECT ON,000,000,000\r"},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(e.what);
        ASSERT_TRUE(d64::make(image(), e.files));
        d64::image before = d64::readfile(image());
        if (e.dosversion) {
            before[static_cast<std::size_t>(d64::offset(18, 0)) + 2] = static_cast<std::uint8_t>(e.dosversion);
            d64::writefile(image(), before);
        }
        run(e.command);
        EXPECT_EQ(statusline(), e.status);
        EXPECT_TRUE(d64::readfile(image()) == before) << "the image changed";
    }
}

// A blank D64 as the format describes it: 18/0 and 18/1 spelled out, every other sector 0.
d64::image blank(const std::string& name, const std::string& id)
{
    d64::image d(d64::plainsize, 0);
    std::uint8_t* bam = d.data() + d64::offset(18, 0);
    const std::uint8_t head[] = {18, 1, 0x41, 0x00};
    std::copy(std::begin(head), std::end(head), bam);
    for (int t = 1; t <= 35; ++t) {
        std::uint8_t* e = bam + 4 + 4 * (t - 1);
        int n = d64::sectorsper(t);
        std::uint32_t bits = (1u << n) - 1;
        if (t == 18)
            bits &= ~3u; // the BAM and the first directory sector
        e[0] = static_cast<std::uint8_t>(t == 18 ? n - 2 : n);
        e[1] = static_cast<std::uint8_t>(bits), e[2] = static_cast<std::uint8_t>(bits >> 8),
        e[3] = static_cast<std::uint8_t>(bits >> 16);
    }
    for (int i = 0; i < 16; ++i)
        bam[0x90 + i] = i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[static_cast<std::size_t>(i)]) : 0xA0;
    const std::uint8_t tail[] = {0xA0, 0xA0, static_cast<std::uint8_t>(id[0]), static_cast<std::uint8_t>(id[1]),
                                 0xA0, '2', 'A', 0xA0, 0xA0, 0xA0, 0xA0};
    std::copy(std::begin(tail), std::end(tail), bam + 0xA0);
    d[static_cast<std::size_t>(d64::offset(18, 1)) + 1] = 0xFF;
    return d;
}

bool validated(const fs::path& path)
{
    return std::system(("cc1541 -V -q '" + path.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

// The sectors of a file's chain in order, from the tests' own reading of a D64.
std::vector<std::pair<int, int>> chainof(const d64::image& d, const std::string& name)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& e : d64::entries(d))
        if (e.name == name)
            for (int t = e.track, s = e.sector; t && out.size() < 700;) {
                out.emplace_back(t, s);
                const std::uint8_t* sec = d64::at(d, t, s);
                t = sec[0], s = sec[1];
            }
    return out;
}

void link(d64::image& d, std::pair<int, int> from, int track, int sector)
{
    std::uint8_t* sec = d.data() + d64::offset(from.first, from.second);
    sec[0] = static_cast<std::uint8_t>(track), sec[1] = static_cast<std::uint8_t>(sector);
}

// A sector's bit and its track's count in the BAM of a D64, set as a damaged BAM may have them.
void setfree(d64::image& d, int track, int sector, bool free)
{
    std::uint8_t* e = d.data() + d64::offset(18, 0) + 4 * track;
    std::uint8_t bit = static_cast<std::uint8_t>(1u << (sector % 8));
    bool was = e[1 + sector / 8] & bit;
    if (was == free)
        return;
    e[1 + sector / 8] = static_cast<std::uint8_t>(free ? e[1 + sector / 8] | bit : e[1 + sector / 8] & ~bit);
    e[0] = static_cast<std::uint8_t>(free ? e[0] + 1 : e[0] - 1);
}

std::string direrror(int track)
{
    char line[40];
    std::snprintf(line, sizeof line, "71, DIR ERROR,%03d,000,000\r", track);
    return line;
}

// V inside an image validates as a 1541 does: the BAM rebuilt from the chains of the closed
// files, the unclosed entry (what a cut-off SAVE leaves) removed with its sectors, a sector a
// closed file uses allocated again, a directory-track sector no directory uses freed. The
// closed files and every sector outside the BAM and the directory stay as they were.
TEST_F(ImageCommands, ValidateRebuildsTheBamFromTheClosedFiles)
{
    std::vector<d64::file> withcut = files;
    withcut.push_back({"cut", "PRG", data(3000, 4), "-O"});
    ASSERT_TRUE(d64::make(image(), withcut));
    d64::image d = d64::readfile(image());
    ASSERT_EQ(d64::entries(d).size(), 4u);
    ASSERT_FALSE(d64::entries(d)[3].closed());
    setfree(d, chainof(d, "GAME")[1].first, chainof(d, "GAME")[1].second, true);
    setfree(d, 18, 7, false);
    d64::writefile(image(), d);
    ASSERT_NE(d64::joined(d64::check(d)), "") << "nothing for V to do";

    ASSERT_EQ(run("CD:DISK"), "Chdir to \"disk.d64/\".\n");
    EXPECT_EQ(run("V"), "Validate \"disk.d64/\"\n");
    EXPECT_EQ(statusline(), ok);
    d64::image after = d64::readfile(image());
    EXPECT_EQ(d64::joined(d64::check(after)), "");
    EXPECT_TRUE(validated(image()));
    std::vector<std::string> names;
    for (const auto& e : d64::entries(after))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"GAME", "NOTES", "OTHER"}));
    EXPECT_EQ(d64::blocksfree(after), 664 - 3 - 1 - 2);
    auto now = unpacked(image());
    EXPECT_EQ(now.size(), 3u);
    EXPECT_TRUE(now["game.prg"] == files[0].content);
    EXPECT_EQ(now["notes.seq"], files[1].content);
    EXPECT_TRUE(now["other.usr"] == files[2].content);
    const std::size_t bam = static_cast<std::size_t>(d64::offset(18, 0));
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i < bam || i >= bam + 2 * 256) {
            ASSERT_EQ(after[i], d[i]) << "byte " << i << " outside the BAM and the directory";
        }
    // A sound disk: V writes nothing.
    EXPECT_EQ(run("V"), "Validate \"disk.d64/\"\n");
    EXPECT_EQ(statusline(), ok);
    EXPECT_TRUE(d64::readfile(image()) == after);
    run("CD_");
}

// A damaged image is left exactly as it is, with 71 and the track where the fault shows (a
// sector marked bad: 23, as a drive fails to read it); so is a write-protected one (26).
TEST_F(ImageCommands, ValidateChangesNothingOnADamagedImage)
{
    std::vector<d64::file> withcut = files;
    withcut.push_back({"cut", "PRG", data(1000, 5), "-O"});
    struct damage {
        const char* what;
        void (*change)(d64::image& d);
        int track; // the track in the status line; 0: the status below
        const char* status;
    };
    const damage rows[] = {
        {"a loop", [](d64::image& d) { auto c = chainof(d, "GAME"); link(d, c[1], c[0].first, c[0].second); }, -1, nullptr},
        {"a link off the disk", [](d64::image& d) { link(d, chainof(d, "GAME")[0], 36, 0); }, -2, nullptr},
        {"a link into a sector the disk lacks", [](d64::image& d) { link(d, chainof(d, "GAME")[0], 30, 18); }, -2, nullptr},
        {"a link onto the directory track", [](d64::image& d) { link(d, chainof(d, "GAME")[0], 18, 5); }, -2, nullptr},
        {"a chain into another file",
         [](d64::image& d) { auto c = chainof(d, "GAME"); link(d, chainof(d, "OTHER")[0], c[1].first, c[1].second); }, -3,
         nullptr},
        {"a start off the disk", [](d64::image& d) { d[static_cast<std::size_t>(d64::offset(18, 1)) + 32 + 3] = 0; }, 18,
         nullptr},
        {"a directory loop", [](d64::image& d) { link(d, {18, 1}, 18, 1); }, 18, nullptr},
        {"a directory link off its track", [](d64::image& d) { link(d, {18, 1}, 19, 0); }, 18, nullptr},
        {"a sector marked bad",
         [](d64::image& d) {
             auto c = chainof(d, "GAME");
             d.resize(d64::witherrors, 0x01);
             d[d64::plainsize + static_cast<std::size_t>(d64::offset(c[1].first, c[1].second) / 256)] = 0x05;
         },
         0, "23, READ ERROR,000,000,000\r"},
        {"soft write protection", [](d64::image& d) { d[static_cast<std::size_t>(d64::offset(18, 0)) + 2] = 0x42; }, 0,
         "26, WRITE PROTECT ON,000,000,000\r"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(d64::make(image(), withcut));
        d64::image d = d64::readfile(image());
        // The track of the sector whose link is wrong, read before the damage.
        auto c = chainof(d, "GAME");
        int track = r.track == -1 ? c[1].first : r.track == -2 ? c[0].first : r.track == -3 ? chainof(d, "OTHER")[0].first : r.track;
        r.change(d);
        d64::writefile(image(), d);
        ASSERT_EQ(run("CD:DISK"), "Chdir to \"disk.d64/\".\n");
        run("V");
        EXPECT_EQ(statusline(), r.status ? std::string(r.status) : direrror(track));
        EXPECT_TRUE(d64::readfile(image()) == d) << "the image changed";
        run("CD_");
    }
}

// Inside an image every command's log line tells what happened: a directory that cannot be
// made or removed there, and a scratch with the count of files it took.
TEST_F(ImageCommands, LogLinesTellTheOutcomeInsideAnImage)
{
    ASSERT_TRUE(d64::make(image(), files));
    struct row {
        const char* command;
        const char* status;
        const char* log;
    };
    const row rows[] = {
        {"CD:DISK", ok, "Chdir to \"disk.d64/\".\n"},
        {"MD:SUB", "31, UNKNOWN COMMAND,000,000,000\r", "Mkdir \"disk.d64/sub\": 31, UNKNOWN COMMAND,000,000,000\n"},
        {"RD:SUB", "31, UNKNOWN COMMAND,000,000,000\r", "Rmdir \"disk.d64/sub\": 31, UNKNOWN COMMAND,000,000,000\n"},
        {"S:NOSUCH", "01, FILES SCRATCHED,000,000,000\r",
         "Rm \"disk.d64/nosuch,*\": 01, FILES SCRATCHED,000,000,000\n"},
        {"S:*=P", "01, FILES SCRATCHED,001,000,000\r", "Rm \"disk.d64/*,prg\": 01, FILES SCRATCHED,001,000,000\n"},
        {"S:*", "01, FILES SCRATCHED,002,000,000\r", "Rm \"disk.d64/*,*\": 01, FILES SCRATCHED,002,000,000\n"},
        {"V", ok, "Validate \"disk.d64/\"\n"},
        {"CD_", ok, "Chdir \"..\"\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(run(r.command), r.log);
        EXPECT_EQ(statusline(), r.status);
    }
    EXPECT_TRUE(d64::entries(d64::readfile(image())).empty());
}

// A relative file's side sectors are part of it: V keeps them allocated with its data sectors
// (cbmconvert writes the file and is the judge of its records) while it frees a sector that
// nothing uses.
TEST_F(ImageCommands, ValidateKeepsARelativeFilesSideSectors)
{
    ASSERT_TRUE(d64::make(image(), {files[0]}));
    std::string records(10 * 300, '\0');
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = static_cast<char>(i * 7);
    std::string pc64 = std::string("C64File") + '\0' + "RECORDS" + std::string(9, '\0') + '\0' + '\x0A' + records;
    {
        std::ofstream("records.r00", std::ios::binary) << pc64;
    }
    ASSERT_EQ(std::system(("cbmconvert -p -D4 '" + image().string() + "' records.r00 >/dev/null 2>&1").c_str()), 0);
    d64::image d = d64::readfile(image());
    const std::size_t slot = static_cast<std::size_t>(d64::offset(18, 1)) + 32;
    ASSERT_EQ(d[slot + 2], 0x84) << "cbmconvert made no relative file";
    const int sidetrack = d[slot + 0x15], sidesector = d[slot + 0x16];
    ASSERT_FALSE(d64::isfree(d, sidetrack, sidesector));
    const auto before = unpacked(image());
    ASSERT_EQ(before.size(), 2u);
    setfree(d, 30, 5, false); // allocated, used by nothing
    d64::writefile(image(), d);

    ASSERT_EQ(run("CD:DISK"), "Chdir to \"disk.d64/\".\n");
    EXPECT_EQ(run("V"), "Validate \"disk.d64/\"\n");
    EXPECT_EQ(statusline(), ok);
    run("CD_");
    d64::image after = d64::readfile(image());
    EXPECT_FALSE(d64::isfree(after, sidetrack, sidesector)) << "the side sector was freed";
    EXPECT_TRUE(d64::isfree(after, 30, 5));
    for (const auto& e : d64::entries(after))
        for (auto [t, sc] : chainof(after, e.name))
            EXPECT_FALSE(d64::isfree(after, t, sc)) << e.name << " " << t << "/" << sc;
    EXPECT_TRUE(unpacked(image()) == before) << "the files changed";
}

TEST_F(ImageCommands, NewDiskInAHostDirectory)
{
    fs::create_directories("sub");
    fs::create_directory("taken.d64");
    struct row {
        const char* command;
        const char* status;
        const char* log;
        const char* made; // the host file of the new image
        const char* name;
        const char* id;
    };
    const row rows[] = {
        {"N:WORK,01", ok, "New disk \"work.d64\"\n", "work.d64", "WORK", "01"},
        {"NEW:MY DISK,ZZ,X", ok, "New disk \"my disk.d64\"\n", "my disk.d64", "MY DISK", "ZZ"},
        {"N/SUB/:A LONG DISK NAME 17,AB", ok, "New disk \"sub/a long disk name.d64\"\n",
         "sub/a long disk name.d64", "A LONG DISK NAME", "AB"},
        {"N:WORK,01", "63, FILE EXISTS,000,000,000\r", "New disk \"work.d64\": 63, FILE EXISTS,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:TAKEN,01", "63, FILE EXISTS,000,000,000\r", "New disk \"taken.d64\": 63, FILE EXISTS,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:OTHER", "30, SYNTAX ERROR,000,000,000\r", "New disk \"other.d64\": 30, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:OTHER,1", "30, SYNTAX ERROR,000,000,000\r", "New disk \"other\": 30, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
        {"N", "30, SYNTAX ERROR,000,000,000\r", "New disk \"n\": 30, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:", "34, SYNTAX ERROR,000,000,000\r", "New disk \"\": 34, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:,01", "34, SYNTAX ERROR,000,000,000\r", "New disk \"\": 34, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
        {"N:O*,01", "33, SYNTAX ERROR,000,000,000\r", "New disk \"o*\": 33, SYNTAX ERROR,000,000,000\n", nullptr, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        auto before = std::distance(fs::recursive_directory_iterator("."), fs::recursive_directory_iterator());
        EXPECT_EQ(run(r.command), r.log);
        EXPECT_EQ(statusline(), r.status);
        auto now = std::distance(fs::recursive_directory_iterator("."), fs::recursive_directory_iterator());
        if (!r.made) {
            EXPECT_EQ(now, before) << "a file was made";
            continue;
        }
        EXPECT_EQ(now, before + 1);
        d64::image d = d64::readfile(r.made);
        EXPECT_TRUE(d == blank(r.name, r.id)) << "not the blank image";
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        EXPECT_EQ(d64::blocksfree(d), 664);
        EXPECT_TRUE(validated(r.made));
    }
}

TEST_F(ImageCommands, NewDiskInsideAnImage)
{
    // The long form: a blank disk of the same size, error bytes all "no error".
    ASSERT_TRUE(d64::make(image(), files));
    EXPECT_EQ(run("N/DISK/:FRESH,XY"), "New disk \"disk.d64/fresh,xy\"\n");
    EXPECT_EQ(statusline(), ok);
    EXPECT_TRUE(d64::readfile(image()) == blank("FRESH", "XY"));

    d64::image witherrors = d64::readfile(image());
    witherrors.resize(d64::witherrors, 0x05);
    d64::writefile(image(), witherrors);
    EXPECT_EQ(run("N/DISK/:AGAIN,QQ"), "New disk \"disk.d64/again,qq\"\n");
    EXPECT_EQ(statusline(), ok);
    d64::image d = d64::readfile(image());
    ASSERT_EQ(d.size(), d64::witherrors);
    d64::image expected = blank("AGAIN", "QQ");
    expected.resize(d64::witherrors, 0x01);
    EXPECT_TRUE(d == expected);

    // The short form keeps the ID and every data sector; only directory and BAM are new.
    ASSERT_TRUE(d64::make(image(), files));
    const d64::image before = d64::readfile(image());
    EXPECT_EQ(run("N/DISK/:SHORT"), "New disk \"disk.d64/short\"\n");
    EXPECT_EQ(statusline(), ok);
    d = d64::readfile(image());
    EXPECT_EQ(d64::joined(d64::check(d)), "");
    EXPECT_TRUE(d64::entries(d).empty());
    EXPECT_EQ(d64::blocksfree(d), 664);
    const std::size_t bam = static_cast<std::size_t>(d64::offset(18, 0));
    EXPECT_EQ(d[bam + 0xA2], 'A');
    EXPECT_EQ(d[bam + 0xA3], 'B');
    for (std::size_t i = 0; i < d.size(); ++i)
        if (i < bam || i >= bam + 2 * 256) {
            ASSERT_EQ(d[i], before[i]) << "byte " << i << " outside the BAM and the first directory sector";
        }
    EXPECT_TRUE(validated(image()));

    // A disk with another DOS version byte is write protected: nothing changes.
    d64::image locked = before;
    locked[bam + 2] = 0x42;
    d64::writefile(image(), locked);
    run("N/DISK/:X,01");
    EXPECT_EQ(statusline(), "26, WRITE PROTECT ON,000,000,000\r");
    EXPECT_TRUE(d64::readfile(image()) == locked);
}

// L turns over the lock bit of the first file of the name and nothing else; a scratch passes a
// locked file by, as a 1541 does. A host folder has no lock bit: 31.
TEST_F(ImageCommands, LockTogglesTheLockBit)
{
    ASSERT_TRUE(d64::make(image(), files));
    std::ofstream("host.prg") << "H";
    const d64::image made = d64::readfile(image());
    const std::size_t gametype = static_cast<std::size_t>(d64::offset(18, 1)) + 2; // GAME is the first entry
    struct row {
        const char* command;
        const char* status;
        const char* log;
        int gametype; // GAME's type byte after it
    };
    const row rows[] = {
        {"L/DISK/:GAME", ok, "Lock \"disk.d64/game\"\n", 0xC2},
        {"S/DISK/:GAME", "01, FILES SCRATCHED,000,000,000\r", "Rm \"disk.d64/game,*\": 01, FILES SCRATCHED,000,000,000\n", 0xC2},
        {"L/DISK/:G*=P", ok, "Unlock \"disk.d64/game\"\n", 0x82},
        {"L/DISK/:NOPE", "62, FILE NOT FOUND,000,000,000\r", "Lock \"disk.d64/nope\": 62, FILE NOT FOUND,000,000,000\n", 0x82},
        {"L/DISK/:GAME=S", "62, FILE NOT FOUND,000,000,000\r", "Lock \"disk.d64/game\": 62, FILE NOT FOUND,000,000,000\n", 0x82},
        {"L/DISK/:", "34, SYNTAX ERROR,000,000,000\r", "Lock \"disk.d64/\": 34, SYNTAX ERROR,000,000,000\n", 0x82},
        {"L", "30, SYNTAX ERROR,000,000,000\r", "Lock \"l\": 30, SYNTAX ERROR,000,000,000\n", 0x82},
        {"L:HOST", "31, UNKNOWN COMMAND,000,000,000\r", "Lock \"host\": 31, UNKNOWN COMMAND,000,000,000\n", 0x82},
        {"L/DISK/:GAME", ok, "Lock \"disk.d64/game\"\n", 0xC2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(run(r.command), r.log);
        EXPECT_EQ(statusline(), r.status);
        const d64::image d = d64::readfile(image());
        EXPECT_EQ(d[gametype], r.gametype);
        for (std::size_t i = 0; i < d.size(); ++i)
            if (i != gametype) {
                ASSERT_EQ(d[i], made[i]) << "byte " << i << " changed";
            }
    }
    EXPECT_TRUE(fs::exists("host.prg"));
    // cc1541 lists the locked file as locked; unlocked, it scratches.
    EXPECT_EQ(d64::listing(image()).front().type, "prg<");
    run("L/DISK/:GAME");
    run("S/DISK/:GAME");
    EXPECT_EQ(statusline(), "01, FILES SCRATCHED,001,000,000\r");
    EXPECT_EQ(d64::joined(d64::check(d64::readfile(image()))), "");
}

// N in a host folder makes the kind its extension names; cc1541 lists the new disk and
// cbmconvert writes a file into it and reads it back, the disk sound by the tests' checker.
TEST_F(ImageCommands, NewDiskOfTheKindItsExtensionNames)
{
    struct row {
        const char* command;
        const char* made;
        std::size_t size;
        int blocksfree;
        const char* form; // cbmconvert's writer of the kind
    };
    const row rows[] = {
        {"N:WORK.D81,AB", "work.d81", 819200, 3160, "-D8"},
        {"N:WORK.D71,AB", "work.d71", 349696, 1328, "-D7"},
        {"N:WORK.D64,AB", "work.d64", 174848, 664, "-D4"},
        {"N:WORK,AB", "work.d64", 174848, 664, "-D4"},
    };
    std::ofstream("file.prg") << data(3000, 7);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        EXPECT_EQ(run(r.command), "New disk \"" + std::string(r.made) + "\"\n");
        EXPECT_EQ(statusline(), ok);
        ASSERT_EQ(fs::file_size(r.made), r.size);
        d64::image d = d64::readfile(r.made);
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        EXPECT_EQ(d64::blocksfree(d), r.blocksfree);
        const bool d81 = r.size == 819200;
        const std::size_t header = static_cast<std::size_t>(d81 ? d64::offset(*d64::geometryof(r.size), 40, 0) + 0x04
                                                                 : d64::offset(18, 0) + 0x90);
        EXPECT_EQ(std::string(d.begin() + static_cast<long>(header), d.begin() + static_cast<long>(header) + 5), "WORK\xA0");
        EXPECT_EQ(std::system(("cc1541 '" + std::string(r.made) + "' >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(std::system(("cbmconvert -n " + std::string(r.form) + " " + r.made + " file.prg >/dev/null 2>&1").c_str()), 0);
        d = d64::readfile(r.made);
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        EXPECT_EQ(unpacked(r.made)["file.prg"], data(3000, 7));
        fs::remove(r.made);
    }
    EXPECT_EQ(run("N:FILE.D64,AB"), "New disk \"file.d64\"\n");
    EXPECT_EQ(run("N:FILE.D64,AB"), "New disk \"file.d64\": 63, FILE EXISTS,000,000,000\n");
}

} // namespace
