// Rename and copy on channel 15 in a host directory: status line, log line and the host files
// with their contents afterwards.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "server/fenneld.h"
#include "state/channels.h"
#include "state/status.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Each status text ends in a carriage return, which is compared as well; the log lines in the
// table carry the same text with a newline instead. The three syntax errors share their wording,
// so only the leading number tells them apart.
const char* const ok = "00, OK,000,000,000\r";
const char* const syntax30 = "30, SYNTAX ERROR,000,000,000\r";
const char* const syntax33 = "33, SYNTAX ERROR,000,000,000\r";
const char* const syntax34 = "34, SYNTAX ERROR,000,000,000\r";
const char* const pathnotfound = "39, PATH NOT FOUND,000,000,000\r";
const char* const notfound = "62, FILE NOT FOUND,000,000,000\r";
const char* const exists = "63, FILE EXISTS,000,000,000\r";

// The length comes from buffbytes[15], not from a terminator, so bytes left in the buffer beyond
// that count do not reach the comparison.
std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

// Reads the whole file in binary mode, so no byte is translated. A file that cannot be opened
// gives an empty string, the same as an empty file; the check on game.prg at the end of the row
// loop relies on that.
std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a link counts as present even when its target is gone, as
// happens to alias.prg once game.prg is renamed. Directories count too, and any lstat failure
// reads as absent.
bool present(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// Works with relative paths: maketree() makes the tree the current directory, and run(), listing()
// and the checks in the test depend on it, so maketree() has to come first.
class FileCommands : public HostTree {
protected:
    // game.prg, notes,seq, readme (no type), ship.seq, a directory boat.prg, sub/level.prg,
    // alias.prg (a link to game.prg) and a directory sub.
    void maketree()
    {
        // The previous row left the process inside the tree, so it steps out before that directory
        // is deleted.
        fs::current_path(oldcwd);
        fs::remove_all(top);
        // Creates the top directory along with sub, since the line above removed both.
        fs::create_directories(std::string(top) + "/sub");
        fs::create_directory(std::string(top) + "/boat.prg");
        fs::current_path(top);
        const std::pair<const char*, const char*> files[] = {
            {"game.prg", "GAME"}, {"notes,seq", "NOTES"}, {"readme", "README"},
            {"ship.seq", "SHIPSEQ"}, {"sub/level.prg", "LEVEL"},
        };
        // Each stream is a temporary that closes at the end of its statement, so the data is in
        // the file before a command reads it. The contents differ from file to file, which lets a
        // copy's result show both its sources and their order.
        for (const auto& [name, data] : files)
            std::ofstream(name, std::ios::binary) << data;
        // The target is relative to the link's own directory. The link dangles after game.prg is
        // renamed, but stays a link.
        fs::create_symlink("game.prg", "alias.prg");
    }

    std::string run(const std::string& command)
    {
        // A command must fit in these 256 bytes, as the copy below does not check its length.
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        // This result is dropped so that earlier log output does not mix with the text returned
        // after the command.
        newlog();
        commandchannel(text, command.size());
        return newlog();
    }

    // The tree's entries, and sub's, apart from what the row names: nothing else changed.
    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        // directory_iterator does not descend, hence the separate pass over sub. Normalizing turns
        // "./game.prg" into "game.prg", the spelling the rows use.
        for (const char* dir : {".", "sub"})
            for (const auto& e : fs::directory_iterator(dir))
                names.push_back(e.path().lexically_normal().string());
        // Directory order is unspecified, so both sides of the comparison are sorted.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileCommands, RenameAndCopyStatusLogAndHostFiles)
{
    struct row {
        std::string command;
        const char* status;
        // Once a name is resolved the log shows the host name, before that the name as parsed. So
        // C:X=GAME,NOPE logs "game.prg" for the source that was found, but "nope" and an untyped
        // "x".
        const char* log;
        std::vector<std::pair<const char*, const char*>> made; // new host file and its content
        // Host files the command must remove: the old name for a successful rename, empty for
        // copies and refused commands.
        std::vector<const char*> gone;
    };
    // The new name takes the first source's type part: C:ALL=N*,G*,N* starts with notes,seq and so
    // makes all,seq. Names are cut to 16 characters, so the 17 letters A to Q end at p. Plain
    // letters become lower case, while the byte D3 becomes a capital S. R:SHIP=NOTES collides with
    // ship.seq although the host name would be ship,seq, whereas R:SHIP=GAME succeeds because its
    // type differs.
    const row rows[] = {
        // Rename keeps the host name's own type part, whatever separator it has.
        {"R:SHIP=GAME", ok, "Rename \"game.prg\" to \"ship.prg\"\n", {{"ship.prg", "GAME"}}, {"game.prg"}},
        {"R:LOG=NOTES", ok, "Rename \"notes,seq\" to \"log,seq\"\n", {{"log,seq", "NOTES"}}, {"notes,seq"}},
        {"R:DOC=README", ok, "Rename \"readme\" to \"doc\"\n", {{"doc", "README"}}, {"readme"}},
        // A '.' in a name without a type part must not become one.
        {"R:A.B=README", ok, "Rename \"readme\" to \"a.b,\"\n", {{"a.b,", "README"}}, {"readme"}},
        {"R:NEW=G*", ok, "Rename \"game.prg\" to \"new.prg\"\n", {{"new.prg", "GAME"}}, {"game.prg"}},
        {"R:NEW=NOTES,S", ok, "Rename \"notes,seq\" to \"new,seq\"\n", {{"new,seq", "NOTES"}}, {"notes,seq"}},
        {"R0:NEW=0:GAME", ok, "Rename \"game.prg\" to \"new.prg\"\n", {{"new.prg", "GAME"}}, {"game.prg"}},
        {"RENAME:NEW=GAME", ok, "Rename \"game.prg\" to \"new.prg\"\n", {{"new.prg", "GAME"}}, {"game.prg"}},
        {"R:ABCDEFGHIJKLMNOPQ=GAME", ok, "Rename \"game.prg\" to \"abcdefghijklmnop.prg\"\n",
         {{"abcdefghijklmnop.prg", "GAME"}}, {"game.prg"}},
        {"R:\xD3HIP=GAME", ok, "Rename \"game.prg\" to \"Ship.prg\"\n", {{"Ship.prg", "GAME"}}, {"game.prg"}},
        {"R/SUB/:NEW=LEVEL", ok, "Rename \"sub/level.prg\" to \"sub/new.prg\"\n", {{"sub/new.prg", "LEVEL"}},
         {"sub/level.prg"}},
        // SHIP of type SEQ exists; a directory stands under the host name boat.prg.
        {"R:SHIP=NOTES", exists, "Rename \"notes,seq\" to \"ship,seq\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"R:GAME=GAME", exists, "Rename \"game.prg\" to \"game.prg\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"R:BOAT=GAME", exists, "Rename \"game.prg\" to \"boat.prg\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        // Only regular files are renamed.
        {"R:X=NOPE", notfound, "Rename \"nope\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        {"R:X=ALIAS", notfound, "Rename \"alias\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        {"R:X=SUB", notfound, "Rename \"sub\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        {"R:X=GAME,S", notfound, "Rename \"game\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        // Texts that are refused.
        {"R", syntax30, "Rename \"\" to \"r\": 30, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:NEW", syntax30, "Rename \"\" to \"r:new\": 30, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"RNEW=GAME", syntax30, "Rename \"game\" to \"rnew\": 30, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:=GAME", syntax34, "Rename \"game\" to \"\": 34, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:NEW=", syntax34, "Rename \"\" to \"new\": 34, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:N*=GAME", syntax33, "Rename \"game\" to \"n*\": 33, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:N?=GAME", syntax33, "Rename \"game\" to \"n?\": 33, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:A,B=GAME", syntax33, "Rename \"game\" to \"a,b\": 33, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:NEW=SUB/LEVEL", syntax30, "Rename \"sub/level\" to \"new\": 30, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"R:NODIR/NEW=GAME", pathnotfound, "Rename \"game\" to \"nodir/new//:nodir/new\": 39, PATH NOT FOUND,000,000,000\n", {}, {}},

        // Copy concatenates in order, into the first source's type.
        {"C:BOTH=GAME,NOTES", ok, "Copy \"game.prg\",\"notes,seq\" to \"both.prg\"\n",
         {{"both.prg", "GAMENOTES"}}, {}},
        {"C:DUP=GAME", ok, "Copy \"game.prg\" to \"dup.prg\"\n", {{"dup.prg", "GAME"}}, {}},
        {"C:ALL=N*,G*,N*", ok, "Copy \"notes,seq\",\"game.prg\",\"notes,seq\" to \"all,seq\"\n",
         {{"all,seq", "NOTESGAMENOTES"}}, {}},
        {"C0:X=0:GAME,0:README", ok, "Copy \"game.prg\",\"readme\" to \"x.prg\"\n", {{"x.prg", "GAMEREADME"}}, {}},
        {"COPY:R.2=README", ok, "Copy \"readme\" to \"r.2,\"\n", {{"r.2,", "README"}}, {}},
        {"C/SUB/:X=LEVEL,LEVEL", ok, "Copy \"sub/level.prg\",\"sub/level.prg\" to \"sub/x.prg\"\n",
         {{"sub/x.prg", "LEVELLEVEL"}}, {}},
        // Never over an existing file, never reading its own output.
        {"C:GAME=GAME", exists, "Copy \"game.prg\" to \"game.prg\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"C:NOTES=NOTES,GAME", exists, "Copy \"notes,seq\",\"game.prg\" to \"notes,seq\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"C:SHIP=NOTES", exists, "Copy \"notes,seq\" to \"ship,seq\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"C:BOAT=GAME", exists, "Copy \"game.prg\" to \"boat.prg\": 63, FILE EXISTS,000,000,000\n", {}, {}},
        {"C:X=GAME,NOPE", notfound, "Copy \"game.prg\",\"nope\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        {"C:X=ALIAS", notfound, "Copy \"alias\" to \"x\": 62, FILE NOT FOUND,000,000,000\n", {}, {}},
        {"C:X", syntax30, "Copy \"\" to \"c:x\": 30, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"C:X=GAME,,NOTES", syntax34, "Copy \"game,\" to \"x\": 34, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"C:X=", syntax34, "Copy \"\" to \"x\": 34, SYNTAX ERROR,000,000,000\n", {}, {}},
        {"C:X*=GAME", syntax33, "Copy \"game\" to \"x*\": 33, SYNTAX ERROR,000,000,000\n", {}, {}},
    };
    // Every row starts from a fresh tree, so rows do not depend on their order, and the EXPECT
    // checks let the remaining rows run after a failure.
    for (const auto& r : rows) {
        SCOPED_TRACE("command \"" + r.command + "\"");
        maketree();
        std::vector<std::string> before = listing();
        // Sets an error number that no row expects, so a command that leaves the status untouched
        // cannot pass. It comes before run(), which discards whatever was logged until then.
        seterror(73, 0);
        std::string log = run(r.command);
        EXPECT_EQ(statusline(), r.status);
        EXPECT_EQ(log, r.log);
        for (const auto& [name, data] : r.made)
            EXPECT_EQ(content(name), data) << name;
        for (const char* name : r.gone)
            EXPECT_FALSE(present(name)) << name << " must be gone";
        // Everything else is as it was.
        for (const auto& [name, data] : r.made)
            before.push_back(name);
        // Turns the earlier listing into the expected one. For R:SHIP=GAME, ship.prg has been
        // added and game.prg is taken out here, so the count stays at eight.
        std::erase_if(before, [&](const std::string& n) {
            return std::any_of(r.gone.begin(), r.gone.end(), [&](const char* g) { return n == g; });
        });
        // The new names were appended at the end, while listing() returns sorted names.
        std::sort(before.begin(), before.end());
        // Compares names only, so a stray or missing entry fails here but changed contents do not.
        EXPECT_EQ(listing(), before);
        // Catches a copy or a refused command that alters game.prg. When it has been renamed away,
        // both sides are empty.
        EXPECT_EQ(content("game.prg"), present("game.prg") ? "GAME" : "");
        // is_symlink looks at the link itself, so this holds even while its target is missing.
        EXPECT_TRUE(fs::is_symlink("alias.prg"));
    }
}

// A PC64 file renamed or replaced keeps every byte of its 26-byte header but the 16 name bytes R
// writes, padded as the old name was: with 0x00 as the format has it (those headers written here
// by hand) or with 0xA0 as cbmconvert -P writes them from a disk. A name that fills the field
// shows no padding: the format's 0x00 follows. A write of the header that the host refuses or
// cuts short is told, never answered 00.
TEST_F(FileCommands, PC64HeadersKeepEveryByteButTheName)
{
    const std::string data = "\x01\x08PC64 DATA", replacement = "\x01\x08NEW BYTES, MORE OF THEM";
    auto header = [](const std::string& name, char padding) {
        return "C64File"s + '\0' + name + std::string(16 - name.size(), padding) + '\0' + '\0';
    };
    const fs::path disk = fs::path(top).string() + ".d64";
    ASSERT_TRUE(d64::make(disk, {{"pacman", "PRG", data}, {"abcdefghijklmnop", "PRG", data}}));
    static hostcalls real;
    real = host;
    enum class fault { none, fails, halved };
    struct row {
        char padding;
        std::string old;     // the name in the header
        std::string command; // R, or "@0:" and the name for a replace of the file's bytes
        fault how;
        std::string name;    // the header's name afterwards
        char newpadding;
        const char* status;  // nullptr: any but 00
    };
    const char* const full = "72, PARTITION FULL,000,000,000\r";
    const row rows[] = {
        {'\0', "PACMAN", "R:LOG=PACMAN", fault::none, "LOG", '\0', ok},
        {'\xA0', "PACMAN", "R:LOG=PACMAN", fault::none, "LOG", '\xA0', ok},
        {'\0', "PACMAN", "R:PACMANIA=PACMAN", fault::none, "PACMANIA", '\0', ok},
        {'\xA0', "PACMAN", "R:PACMANIA=PACMAN", fault::none, "PACMANIA", '\xA0', ok},
        {'\0', "PACMAN", "R:SIXTEEN CHARS!!!=PACMAN", fault::none, "SIXTEEN CHARS!!!", '\0', ok},
        {'\xA0', "PACMAN", "R:SIXTEEN CHARS!!!=PACMAN", fault::none, "SIXTEEN CHARS!!!", '\xA0', ok},
        {'\0', "PACMAN", "R:SIXTEEN CHARS!!!X=PACMAN", fault::none, "SIXTEEN CHARS!!!", '\0', ok},
        {'\xA0', "PACMAN", "R:SIXTEEN CHARS!!!X=PACMAN", fault::none, "SIXTEEN CHARS!!!", '\xA0', ok},
        {'\xA0', "ABCDEFGHIJKLMNOP", "R:X=ABCDEFGHIJKLMNOP", fault::none, "X", '\0', ok},
        {'\0', "PACMAN", "@0:PACMAN", fault::none, "PACMAN", '\0', ok},
        {'\xA0', "PACMAN", "@0:PACMAN", fault::none, "PACMAN", '\xA0', ok},
        {'\xA0', "ABCDEFGHIJKLMNOP", "@0:ABCDEFGHIJKLMNOP", fault::none, "ABCDEFGHIJKLMNOP", '\0', ok},
        {'\0', "PACMAN", "R:LONGERNAME12=PACMAN", fault::fails, "PACMAN", '\0', full},
        {'\xA0', "PACMAN", "R:LONGERNAME12=PACMAN", fault::fails, "PACMAN", '\xA0', full},
        {'\0', "PACMAN", "R:LONGERNAME12=PACMAN", fault::halved, "LONGERNA", '\0', nullptr},
        {'\xA0', "PACMAN", "R:LONGERNAME12=PACMAN", fault::halved, "LONGERNA", '\xA0', nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.padding ? "0xA0" : "0x00") + " padding, " + r.command);
        fs::current_path(oldcwd);
        fs::remove_all(top);
        fs::create_directories(top);
        fs::current_path(top);
        // cbmconvert names its files by the Commodore name cut to 8 letters.
        const std::string file = r.old == "PACMAN" ? "pacman.p00" : "abcdfghj.p00";
        ASSERT_EQ(std::system(("cbmconvert -P -d '" + disk.string() + "' >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(content(file), header(r.old, '\xA0') + data) << "as cbmconvert writes it";
        if (!r.padding)
            std::ofstream(file, std::ios::binary) << header(r.old, '\0') + data;
        if (r.how == fault::fails) {
            host.pwrite = [](int, const void*, std::size_t, long long) -> long {
                errno = ENOSPC;
                return -1;
            };
        } else if (r.how == fault::halved) {
            host.pwrite = [](int fd, const void* d, std::size_t n, long long o) {
                return real.pwrite(fd, d, n / 2, o);
            };
        }
        seterror(73, 0);
        std::string expected = header(r.name, r.newpadding);
        if (r.command.rfind("@0:", 0) == 0) {
            filespec wanted{};
            std::strcpy(reinterpret_cast<char*>(wanted.name), r.command.c_str() + 3);
            std::strcpy(reinterpret_cast<char*>(wanted.type), "PRG");
            wanted.mode = 'W';
            char here[hostpathsize];
            currentpath(here);
            ASSERT_EQ(opsfor(here).open(1, here, wanted, true).status, openreply::created);
            const auto* block = reinterpret_cast<const unsigned char*>(replacement.data());
            ASSERT_TRUE(channelmode[1]->write(1, block, replacement.size()));
            channelmode[1]->close(1);
            channelmode[1] = &closedchannel;
            expected += replacement;
        } else {
            run(r.command);
            expected += data;
        }
        host = real;
        if (r.status)
            EXPECT_EQ(statusline(), r.status);
        else
            EXPECT_NE(statusline(), ok);
        EXPECT_EQ(content(file), expected) << "every byte of the file";
    }
    fs::remove(disk);
}

} // namespace
