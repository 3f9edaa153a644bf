// Drive commands on channel 15 over a small host tree: status line, log line and host effects.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;

// The expected lines are written out whole, with the closing carriage return, because statusline()
// returns every byte the channel counts.
const char* const ok = "00, OK,000,000,000\r";
// The version comes from a macro other than the one the server's own text is built with, so a
// mismatch between the two fails the UI row.
const char* const poweron = "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r";
const char* const scratched = "01, FILES SCRATCHED,000,000,000\r";
const char* const syntax30 = "30, SYNTAX ERROR,000,000,000\r";
const char* const unknowncommand = "31, UNKNOWN COMMAND,000,000,000\r";
const char* const syntax33 = "33, SYNTAX ERROR,000,000,000\r";
const char* const syntax34 = "34, SYNTAX ERROR,000,000,000\r";
const char* const pathnotfound = "39, PATH NOT FOUND,000,000,000\r";
const char* const exists = "63, FILE EXISTS,000,000,000\r";

// Uses lstat so that a symbolic link counts as itself: the rows on "shortcut" must see whether the
// link is there, not the directory it points to. Any lstat failure counts as absent.
bool present(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The commands act on a real tree below top, and the drive's current directory is that of the test
// process. A CD therefore changes what later relative names mean, which is why the tests rebuild
// the tree with maketree() and check paths through at().
class DriveCommands : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        // Start from a known status line, so that nothing an earlier test left there can be taken
        // for an answer.
        seterror(73, 0);
    }

    // games/ (pacman.prg, old/), empty/, Tools/, readme.txt, notes.seq and a link to games.
    void maketree()
    {
        // The last command may have left the process inside the tree, so step out before removing
        // it. The relative names further down need the second change of directory, into the new
        // top.
        fs::current_path(oldcwd);
        fs::remove_all(top);
        fs::create_directories(std::string(top) + "/games/old");
        fs::current_path(top);
        for (const char* d : {"empty", "Tools"})
            fs::create_directory(d);
        // The file inside games also makes that directory non-empty, which is what lets RD:GAMES
        // fail with 01.
        for (const char* f : {"games/pacman.prg", "readme.txt", "notes.seq"})
            std::ofstream(f) << "x";
        // The target is relative to the tree's root, where the link itself lies. It leads to a
        // real directory, so CD and RD can be seen to refuse the link itself rather than a missing
        // name.
        fs::create_directory_symlink("games", "shortcut");
    }

    // Built from top and not from the current directory, so it still names the same file after a
    // CD.
    std::string at(const std::string& relative) const { return std::string(top) + "/" + relative; }


    // Runs one command as channel 15 would receive it and returns only what that command logged.
    // The command must fit the 256-byte buffer, as the copy does not check its length.
    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        // Drops whatever was logged before, so the second call returns this command's lines alone.
        newlog();
        commandchannel(text, command.size());
        return newlog();
    }
};

// Takes the length from buffbytes instead of stopping at a NUL, so a wrong count shows up as a
// wrong line.
std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

TEST_F(DriveCommands, StatusLogAndHostEffect)
{
    struct row {
        std::string command;
        const char* status;
        const char* log;
        const char* cwd; // relative to the tree, or absolute
        // Paths from the tree's root that must exist, or must not exist, once the command is done.
        std::vector<const char*> there, gone;
    };
    // Upper-case command names match the lower-case host names, and the log shows the host's
    // spelling. In the partition rows the fourth byte is the number, taken as signed: 0xFB is 251
    // - 256 = -5, and a command that ends before it logs 0. The status line reads 001 in all
    // three.
    const row rows[] = {
        // Change directory, ':' and '/' alike.
        {"CD:GAMES", ok, "Chdir to \"games/\".\n", "games", {}, {}},
        {"CD/GAMES", ok, "Chdir to \"games/\".\n", "games", {}, {}},
        {"CD:G*/OLD", ok, "Chdir to \"games/old/\".\n", "games/old", {}, {}},
        {"CD//", ok, "Chdir to \"/\".\n", "/", {}, {}},
        {"CD:", pathnotfound, "No such directory called \"\".\n", "", {}, {}},
        {"CD:NODIR", pathnotfound, "No such directory called \"nodir/\".\n", "", {}, {}},
        {"CD:README.TXT", pathnotfound, "No such directory called \"readme.txt/\".\n", "", {}, {}},
        {"CD:SHORTCUT", pathnotfound, "No such directory called \"shortcut/\".\n", "", {}, {}},
        // The parent directory, also above the directory the server started in.
        {"CD\x5F", ok, "Chdir \"..\"\n", "/tmp", {}, {}},
        // Make directory.
        {"MD:NEW", ok, "Mkdir \"new\".\n", "", {"new"}, {}},
        {"MD/GAMES/:NEW", ok, "Mkdir \"games/new\".\n", "", {"games/new"}, {"new"}},
        {"MD:GAMES", exists, "Mkdir \"games\": 63, FILE EXISTS,000,000,000\n", "", {}, {}},
        {"MD:G*", exists, "Mkdir \"games\": 63, FILE EXISTS,000,000,000\n", "", {}, {}},
        {"MD:README.TXT", exists, "Mkdir \"readme.txt\": 63, FILE EXISTS,000,000,000\n", "", {}, {}},
        {"MD:A?B", syntax33, "Mkdir \"a?b\": 33, SYNTAX ERROR,000,000,000\n", "", {}, {"a?b"}},
        {"MD:A=B", syntax33, "Mkdir \"a=b\": 33, SYNTAX ERROR,000,000,000\n", "", {}, {"a=b"}},
        {"MD", syntax30, "Mkdir \"\": 30, SYNTAX ERROR,000,000,000\n", "", {}, {}},
        {"MD:", syntax34, "Mkdir \"\": 34, SYNTAX ERROR,000,000,000\n", "", {}, {}},
        {"MD:NODIR/NEW", pathnotfound, "Mkdir \"nodir/new/\": 39, PATH NOT FOUND,000,000,000\n", "", {}, {"nodir"}},
        // Remove directory.
        {"RD:EMPTY", ok, "Rmdir \"empty\"\n", "", {}, {"empty"}},
        {"RD:GAMES", scratched, "Rmdir \"games\": 01, FILES SCRATCHED,000,000,000\n", "", {"games/pacman.prg"}, {}},
        {"RD:README", scratched, "Rmdir \"readme\": 01, FILES SCRATCHED,000,000,000\n", "", {"readme.txt"}, {}},
        {"RD:SHORTCUT", scratched, "Rmdir \"shortcut\": 01, FILES SCRATCHED,000,000,000\n", "", {"shortcut"}, {}},
        // Scratch.
        {"S", syntax30, "Rm \"s,\": 30, SYNTAX ERROR,000,000,000\n", "", {}, {}},
        {"S:", syntax34, "Rm \",\": 34, SYNTAX ERROR,000,000,000\n", "", {}, {}},
        {"S-8", unknowncommand, "", "", {}, {}},
        {"S:X", scratched, "Rm \"x,*\": 01, FILES SCRATCHED,000,000,000\n", "", {}, {}},
        {"S:X=P", scratched, "Rm \"x,prg\": 01, FILES SCRATCHED,000,000,000\n", "", {}, {}},
        {"S:README", ok, "Rm \"readme.txt\"\n", "", {"notes.seq"}, {"readme.txt"}},
        {"S:*=S", ok, "Rm \"notes.seq\"\n", "", {"readme.txt", "games/pacman.prg"}, {"notes.seq"}},
        {"S:GAMES", scratched, "Rm \"games,*\": 01, FILES SCRATCHED,000,000,000\n", "", {"games"}, {}},
        {"S/GAMES/:PAC*", ok, "Rm \"games/pacman.prg\"\n", "", {"games/old"}, {"games/pacman.prg"}},
        {"S:NODIR/X", pathnotfound, "Rm \"nodir/x//:nodir/x,\": 39, PATH NOT FOUND,000,000,000\n", "", {}, {}},
        // A link is removed itself, never what it points to.
        {"S:SHORTCUT=J", ok, "Rm \"shortcut\"\n", "", {"games/pacman.prg"}, {"shortcut"}},
        // Commands that only answer.
        {"UI", poweron, "Identify device\n", "", {}, {}},
        {"I", ok, "Initialize\n", "", {}, {}},
        {"I0", ok, "Initialize\n", "", {}, {}},
        {"INITIALIZE", ok, "Initialize\n", "", {}, {}},
        {"V", ok, "Validate\n", "", {}, {}},
        {"VALIDATE", ok, "Validate\n", "", {}, {}},
        {"C\xD0\x31\x05", "02, PARTITION SELECTED,001,000,000\r", "Change to partition 5\n", "", {}, {}},
        {"C\xD0\x31\xFB", "02, PARTITION SELECTED,001,000,000\r", "Change to partition -5\n", "", {}, {}},
        {"C\xD0", "02, PARTITION SELECTED,001,000,000\r", "Change to partition 0\n", "", {}, {}},
        // Nothing fits.
        {"UJ", unknowncommand, "", "", {}, {}},
        {"CD", unknowncommand, "", "", {}, {}},
        {"CDX", unknowncommand, "", "", {}, {}},
        {"XYZ", unknowncommand, "", "", {}, {}},
        {"", "62, FILE NOT FOUND,000,000,000\r", "\n", "", {}, {}}, // the status stays
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("command \"" + r.command + "\"");
        // Rebuilt for each row, since rows remove files and move the current directory.
        maketree();
        // No row but the empty command expects 62, so a command that forgets to set its status is
        // caught, and the empty one is shown to leave the line alone.
        seterror(62, 0);
        std::string log = run(r.command);
        EXPECT_EQ(statusline(), r.status);
        EXPECT_EQ(log, r.log);
        // Three cases: "/tmp" is taken as it is, "games/old" is joined to top, and "" is top
        // itself. The parent row expects "/tmp", so the tree has to lie directly in that
        // directory.
        std::string cwd = r.cwd[0] == '/' ? r.cwd : r.cwd[0] ? at(r.cwd) : top;
        EXPECT_EQ(fs::current_path(), fs::path(cwd));
        for (const char* p : r.there)
            EXPECT_TRUE(present(at(p))) << p << " must stay";
        for (const char* p : r.gone)
            EXPECT_FALSE(present(at(p))) << p << " must be gone";
    }
}

// The first file or link in the listing's order goes, one per command; directories and DEL
// entries never do. The files are made in reverse, so a host that reads them in the order they
// were made does not give the listing's order.
TEST_F(DriveCommands, ScratchRemovesOneEntryInDirectoryOrder)
{
    maketree();
    fs::create_directory("three");
    fs::current_path("three");
    // Neither a regular file nor a link, so S:* must pass over the pipe just as it passes over the
    // directory.
    ASSERT_EQ(mkfifo("pipe", 0644), 0);
    fs::create_directory("sub");
    for (const char* f : {"c.usr", "B.seq", "a.prg"})
        std::ofstream(f) << "x";

    // Upper and lower case sort together: by byte value "B.seq" (0x42) would come before "a.prg"
    // (0x61).
    const std::string inorder[] = {"a.prg", "B.seq", "c.usr"};
    for (int i = 0; i < 3; ++i) {
        const std::string& victim = inorder[i];
        EXPECT_EQ(run("S:*"), "Rm \"" + victim + "\"\n");
        EXPECT_EQ(statusline(), ok);
        EXPECT_FALSE(present(victim));
        // Five entries at the start, the three files, the pipe and the directory: 4 are left after
        // the first command, then 3, then 2.
        EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4 - i)
            << "exactly one entry removed";
    }
    // Only the pipe and the directory are left and neither may be scratched, so the command finds
    // nothing to remove and answers 01.
    EXPECT_EQ(run("S:*"), "Rm \"*,*\": 01, FILES SCRATCHED,000,000,000\n");
    EXPECT_EQ(statusline(), scratched);
    EXPECT_TRUE(present("sub"));
    EXPECT_TRUE(present("pipe"));
}

// An existing directory answers without any creation; an existing file leaves it to the host.
TEST_F(DriveCommands, MakeDirectoryTriesTheHostOnlyWithoutAMatchingDirectory)
{
    // Static, because the replacement below captures nothing and still has to reach the counter.
    static int calls;
    // Counts the call and then really makes the directory, so the status still comes from the
    // host's own result.
    host.mkdir = [](const char* path, int mode) {
        ++calls;
        return ::mkdir(path, static_cast<mode_t>(mode));
    };
    struct row {
        const char* command;
        int calls;
        const char* status;
    };
    // Three rows end in the same 63, so only the call count tells a match found by the drive from
    // an error reported by the host.
    const row rows[] = {
        {"MD:GAMES", 0, exists},
        {"MD:G*", 0, exists},
        {"MD:README.TXT", 1, exists}, // the host's own already-exists error
        {"MD:NEW", 1, ok},
    };
    for (const row& r : rows) {
        maketree();
        calls = 0;
        run(r.command);
        EXPECT_EQ(calls, r.calls) << r.command;
        EXPECT_EQ(statusline(), r.status) << r.command;
    }
}

// Host failures reach the status line; a directory that cannot be read ends the command.
TEST_F(DriveCommands, HostFailuresBecomeStatusLines)
{
    struct row {
        const char* command;
        // Replaces one host call with a version that sets errno and fails; the other calls keep
        // working.
        void (*breakhost)();
        // Null in the ELOOP row, whose status and log are put together in the loop from the host's
        // error number.
        const char* status;
        const char* log;
        const char* stays;
    };
    // Each mapped error must give its own code: EACCES 27, EIO 23, ENOENT 62, EROFS 26, ENOSPC 72.
    // ELOOP has no mapping and falls through to 80. Where opendir fails, the command ends before
    // its own unlink, rmdir or mkdir, and the log names the directory instead of the command.
    const row rows[] = {
        {"S:*", [] { host.opendir = [](const char*) -> DIR* { errno = EACCES; return nullptr; }; },
         "27, ACCESS DENIED,000,000,000\r", "Couldn't open the directory \"\".\n", "readme.txt"},
        {"RD:EMPTY", [] { host.opendir = [](const char*) -> DIR* { errno = EIO; return nullptr; }; },
         "23, READ ERROR,000,000,000\r", "Couldn't open the directory \"\".\n", "empty"},
        {"MD:NEW", [] { host.opendir = [](const char*) -> DIR* { errno = ENOENT; return nullptr; }; },
         "62, FILE NOT FOUND,000,000,000\r", "Couldn't open the directory \"\".\n", nullptr},
        {"S:README", [] { host.unlink = [](const char*) { errno = EROFS; return -1; }; },
         "26, WRITE PROTECT ON,000,000,000\r", "Rm \"readme.txt\": 26, WRITE PROTECT ON,000,000,000\n", "readme.txt"},
        {"MD:NEW", [] { host.mkdir = [](const char*, int) { errno = ENOSPC; return -1; }; },
         "72, PARTITION FULL,000,000,000\r", "Mkdir \"new\": 72, PARTITION FULL,000,000,000\n", nullptr},
        {"CD:GAMES", [] { host.chdir = [](const char*) { errno = EACCES; return -1; }; },
         "27, ACCESS DENIED,000,000,000\r", "Chdir to \"games/\": 27, ACCESS DENIED,000,000,000\n", nullptr},
        {"CD\x5F", [] { host.chdir = [](const char*) { errno = ELOOP; return -1; }; },
         nullptr, nullptr, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        maketree();
        r.breakhost();
        std::string log = run(r.command);
        // Put back before the next row: with opendir still failing, S:README would end there and
        // never reach the unlink it is meant to test.
        host = saved;
        // The 0 in front pads a two-digit error number to the three digits the status line prints,
        // 40 becoming 040.
        std::string want = r.status ? r.status : "80, UNKNOWN ERROR,0" + std::to_string(ELOOP) + ",000,000\r";
        EXPECT_EQ(statusline(), want);
        // The line tells the failure with the status line (a mapped host error: 80 and its number).
        EXPECT_EQ(log, r.log ? std::string(r.log) : "Chdir \"..\": " + want.substr(0, want.size() - 1) + "\n");
        // Holds for the two failed CD commands above all: a refused change must leave the drive
        // where it was.
        EXPECT_EQ(fs::current_path(), fs::path(top));
        if (r.stays) {
            EXPECT_TRUE(present(at(r.stays)));
        }
        // Checked for every row, though only the MD rows could create it: a failed command must
        // not leave a directory behind.
        EXPECT_FALSE(present(at("new")));
    }
}

} // namespace
