// The shared walk over host directories: the order it visits in, the names entries list under
// when they would list alike, and which entries it reads a status for.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "drive/host/dirwalk.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace {

namespace fs = std::filesystem;

// An entry as the walk gives it: host name, listed name (up to its end) and type.
struct listed {
    std::string host, name, type;
    // Compares all three fields, so comparing two vectors of these checks the order of the entries
    // as well as their names and types.
    bool operator==(const listed&) const = default;
};

// gtest prints the entries of a failed comparison through this. Bytes outside 0x20 to 0x7E come
// out in hex, so 0xC1 shows as \xc1; taking them as unsigned char keeps high bytes from turning
// negative and printing as ffffffc1.
std::ostream& operator<<(std::ostream& os, const listed& l)
{
    os << l.host << " as \"";
    for (unsigned char c : l.name)
        if (c >= 0x20 && c < 0x7F)
            os << c;
        else
            os << "\\x" << std::hex << int(c) << std::dec;
    return os << "\" " << l.type;
}

// The header is 26 bytes: the signature and its zero (8), the name padded with zeros to 16, and
// two more zeros. GAME gets 12 bytes of padding. The name must not exceed 16 characters, or the
// unsigned padding count wraps round and the string constructor throws.
std::string pc64(const std::string& name, const std::string& content)
{
    return std::string("C64File") + '\0' + name + std::string(16 - name.size(), '\0') + std::string(2, '\0') + content;
}

// Gives each test a temporary directory of its own and a way to fill and walk directories below
// it. Tests may replace entries of the host call table, as the fixture puts the table back.
class DirWalk : public ::testing::Test {
protected:
    std::string top;
    // Copied while the fixture is built, before a test body can replace anything in the table.
    hostcalls saved = host;

    void SetUp() override
    {
        // An array and not a literal, because mkdtemp writes the chosen name over the X's.
        char dir[] = "/tmp/fenneld-dirwalk-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        top = dir;
    }
    void TearDown() override
    {
        // A replaced call may write to a local variable of the test that set it, so it must not
        // stay in the table once that test is over.
        host = saved;
        fs::remove_all(top);
    }
    // A fresh directory holding the entries (a name ending in '/' is a directory).
    std::string make(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // The counter gives every call a new directory (d1, d2 and so on), so the cases of one
        // test don't see each other's files. The slash at the end lets entry names be appended as
        // they are.
        std::string dir = top + "/d" + std::to_string(++made) + "/";
        fs::create_directory(dir);
        // In reverse, so that a host that reads in the order of making does not give the order.
        for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
            if (e->first.back() == '/')
                fs::create_directory(dir + e->first);
            else
                std::ofstream(dir + e->first, std::ios::binary) << e->second;
        }
        return dir;
    }
    // Collects the whole walk in the order it is given. The callback answers false each time,
    // which lets the walk go on to the end.
    std::vector<listed> walk(const std::string& dir)
    {
        std::vector<listed> all;
        EXPECT_TRUE(walkdir(dir.c_str(), [&](walkentry& entry) {
            // The record holds the name in its first 16 bytes and the type in three bytes from
            // offset 25. A name that fills all 16 has no zero after it; find then gives npos and
            // substr keeps the whole field.
            std::string name(reinterpret_cast<char*>(entry.record), 16), type(reinterpret_cast<char*>(entry.record + 25), 3);
            all.push_back({entry.hostname, name.substr(0, name.find('\0')), type.substr(0, type.find('\0'))});
            return false;
        }));
        return all;
    }
    int made = 0;
};

// Entries with nothing alike list under their plain names, whatever else the folder holds.
TEST_F(DirWalk, EntriesWithNothingAlikeListPlain)
{
    struct testcase {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<listed> want; // after "." and "..", in the listing's order
    };
    const testcase cases[] = {
        {"other types and kinds never clash",
         {{"game/", ""}, {"game.prg", ""}, {"game.seq", ""}, {"my.dir/", ""}, {"my.dir.prg", ""}},
         {{"game", "GAME", "DIR"}, {"game.prg", "GAME", "PRG"}, {"game.seq", "GAME", "SEQ"},
          {"my.dir", "MY.DIR", "DIR"}, {"my.dir.prg", "MY.DIR", "PRG"}}},
        {"case apart lists apart; alike but for case, by the bytes",
         {{"a.prg", ""}, {"A.prg", ""}, {"b.prg", ""}},
         {{"A.prg", "\xC1", "PRG"}, {"a.prg", "A", "PRG"}, {"b.prg", "B", "PRG"}}},
        {"a header's name, and a header without a valid signature",
         {{"game.prg", "G"}, {"hello.p00", pc64("HELLO", "H")}, {"plain.p00", "C64FILE\0"}, {"z.s01", pc64("GAME", "Z")}},
         {{"game.prg", "GAME", "PRG"}, {"hello.p00", "HELLO", "PRG"}, {"plain.p00", "PLAIN", "P00"},
          {"z.s01", "GAME", "SEQ"}}},
        {"the drive's own escapes list as the bytes they stand for",
         {{"a%5Cb,prg", ""}, {"%2Ehidden,prg", ""}, {"trail%2E", ""}, {"100%.prg", ""}, {"x%2ay,prg", ""}},
         {{"%2Ehidden,prg", ".HIDDEN", "PRG"}, {"100%.prg", "100%", "PRG"}, {"a%5Cb,prg", "A\x5C" "B", "PRG"},
          {"trail%2E", "TRAIL.", ""}, {"x%2ay,prg", "X%2AY", "PRG"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = make(c.entries);
        std::vector<listed> want = {{".", ".", "DIR"}, {"..", "..", "DIR"}};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(walk(dir), want);
    }
}

// Entries that would list alike each list under a marked name made from their own host name:
// others coming and going never move it to another file, and the plain name is nobody's.
TEST_F(DirWalk, EntriesListedAlikeKeepMarkedNamesOfTheirOwn)
{
    auto listedof = [&](const std::string& dir) {
        std::map<std::string, listed> by;
        for (const listed& l : walk(dir))
            by[l.host] = l;
        return by;
    };
    // A marked name: the plain name cut, the left arrow, a number of one to five digits, in 16.
    auto markedfrom = [](const std::string& plain, const std::string& name) {
        std::size_t arrow = name.rfind('\x5F');
        if (arrow == std::string::npos || name.size() > 16 || arrow + 1 == name.size() || name.size() - arrow > 6)
            return false;
        std::string digits = name.substr(arrow + 1);
        return digits.find_first_not_of("0123456789") == std::string::npos && digits[0] != '0' &&
               name.substr(0, arrow) == plain.substr(0, arrow);
    };
    std::vector<std::pair<std::string, std::string>> family;
    for (char c = 'a'; c <= 'k'; ++c)
        family.push_back({"averyverylongname" + std::string(1, c) + ".prg", ""});
    family.push_back({"x=y.prg", ""});
    family.push_back({"x_y.prg", ""});
    family.push_back({"other.p00", pc64("GAME", "O")});
    family.push_back({"game.prg", ""});
    family.push_back({"longdirectorynameA/", ""});
    family.push_back({"longdirectorynameB/", ""});
    std::string dir = make(family);
    auto first = listedof(dir);
    std::set<std::string> names;
    for (const auto& [host, l] : first) {
        SCOPED_TRACE(host);
        if (host == "." || host == "..")
            continue;
        std::string plain = host.rfind("averyvery", 0) == 0 ? "AVERYVERYLONGNAM"
                            : host.rfind("longdir", 0) == 0 ? "LONGDIRECTORYNAM"
                            : host[0] == 'x'                ? "X\xA4Y"
                                                            : "GAME";
        EXPECT_TRUE(markedfrom(plain, l.name)) << l;
        EXPECT_TRUE(names.insert(l.name + "," + l.type).second) << "listed twice: " << l;
    }
    EXPECT_EQ(walk(dir), walk(dir)) << "the same contents, the same names";

    // Others removed, added before and after in the order, renamed: the rest keep their names.
    fs::remove(dir + "averyverylongnameb.prg");
    fs::remove(dir + "other.p00");
    fs::rename(dir + "averyverylongnamek.prg", dir + "averyverylongnamez.prg");
    for (const char* added : {"averyverylongname0.prg", "averyverylongnamebb.prg", "x_y.seq", "xay.prg"})
        std::ofstream(dir + added) << "";
    auto second = listedof(dir);
    for (const auto& [host, l] : first) {
        if (!second.count(host) || host == "game.prg")
            continue;
        EXPECT_EQ(second[host], l) << "changed by what came and went";
    }
    // game.prg has nothing alike left: plain again.
    EXPECT_EQ(second["game.prg"].name, "GAME");
}

// A PC64 header kept from one walk is read again once the file changes, however it changes:
// in place with its size and times put back, replaced, or renamed over.
TEST_F(DirWalk, KeptPC64HeadersFollowTheirFiles)
{
    std::string dir = make({{"a.p00", pc64("FIRST", "A")}, {"b.p00", pc64("OTHER", "B")}});
    auto nameof = [&](const std::string& host) {
        for (const listed& l : walk(dir))
            if (l.host == host)
                return l.name;
        return std::string("(not listed)");
    };
    ASSERT_EQ(nameof("a.p00"), "FIRST");
    ASSERT_EQ(nameof("a.p00"), "FIRST") << "kept";

    struct stat before{};
    ASSERT_EQ(::stat((dir + "a.p00").c_str(), &before), 0);
    {
        std::fstream f(dir + "a.p00", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f.write("SECOND\0\0", 8);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "a.p00").c_str(), times, 0), 0);
    EXPECT_EQ(nameof("a.p00"), "SECOND") << "changed in place, size and times put back";

    std::ofstream(dir + "c.tmp", std::ios::binary) << pc64("THIRD", "C");
    fs::rename(dir + "c.tmp", dir + "a.p00");
    EXPECT_EQ(nameof("a.p00"), "THIRD") << "another file renamed over it";
    EXPECT_EQ(nameof("b.p00"), "OTHER");

    std::ofstream(dir + "b.p00", std::ios::binary | std::ios::trunc) << "C64FILE";
    EXPECT_EQ(nameof("b.p00"), "B") << "its header gone: a plain file";
}

// A search reads a status only for what its name matches; with a reader that tells no kinds
// every entry's status is read once and the listed names and types come out the same.
TEST_F(DirWalk, StatusIsReadOnlyWhereTheNameMatches)
{
    std::vector<std::pair<std::string, std::string>> entries = {{"sub/", ""}, {"sub.prg", ""}};
    // Counting from 1000 keeps the numbers at four digits, so order by name is also order by
    // number.
    for (int i = 0; i < 200; ++i)
        entries.push_back({"file" + std::to_string(1000 + i) + ".prg", "x"});
    std::string dir = make(entries);
    // The walk of an empty path reads the current directory, so lstat is called with bare names
    // that compare directly with the expected sets.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_TRUE(lfopen((top + "/log").c_str()));
    // Taken before any call is replaced, as the result that the walk without kinds must reproduce.
    std::vector<listed> told = walk("");

    // The replacement for lstat goes into a plain function pointer, so its lambda can't capture.
    // It reaches the current test's set through this static pointer instead.
    static std::set<std::string>* seen;
    std::set<std::string> statted;
    seen = &statted;
    host.lstat = [](const char* path, struct stat* status) {
        seen->insert(path);
        return ::lstat(path, status);
    };
    struct search {
        const char* text;
        int flag;
        std::set<std::string> statted;
    };
    // With flag 1 the last name is looked up as a directory too. Both sub and sub.prg list as SUB,
    // but the reader already tells that sub.prg is a file, so only the directory's status is
    // needed.
    const search searches[] = {
        {":SUB", 1, {"sub"}},
        {":NOSUCH", 1, {}},
        {"FILE11*/X", 0, {}}, // only directories are components: no file's status is read
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(s.text);
        statted.clear();
        unsigned char spec[64];
        std::strcpy(reinterpret_cast<char*>(spec), s.text);
        char path[hostpathsize];
        resolv_path(spec, path, s.flag);
        EXPECT_EQ(statted, s.statted);
    }
    statted.clear();
    unsigned char name[] = "$:FILE110?";
    EXPECT_EQ(makelisting(0, name).status, 0x00);
    // The pattern's single '?' covers file1100.prg to file1109.prg, ten of the 200 files.
    std::set<std::string> matching;
    for (int i = 1100; i < 1110; ++i)
        matching.insert("file" + std::to_string(i) + ".prg");
    EXPECT_EQ(statted, matching) << "the listing reads the status of the lines it shows";

    // A kind of 0 tells the walk nothing, so it has to get each entry's type from its status.
    host.entrykind = [](DIR*, const struct dirent*) { return 0u; };
    statted.clear();
    EXPECT_EQ(walk(""), told);
    std::set<std::string> every = {".", ".."};
    for (const auto& e : entries)
        every.insert(e.first.back() == '/' ? e.first.substr(0, e.first.size() - 1) : e.first);
    EXPECT_EQ(statted, every) << "each entry's status read for its kind";
    lfclose();
    // Leaves the directory before TearDown deletes it, so the process isn't left in one that is
    // gone.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(DirWalk, AnEntryWhoseStatusCannotBeReadIsLeftOut)
{
    std::string dir = make({{"a.prg", "A"}, {"b.prg", "B"}, {"c.prg", "C"}});
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // Only b.prg fails. The test compares bare names, which works because the walk below is of the
    // current directory.
    host.lstat = [](const char* path, struct stat* status) {
        if (std::strcmp(path, "b.prg") == 0) {
            errno = EACCES;
            return -1;
        }
        return ::lstat(path, status);
    };
    std::vector<std::string> kept;
    // The walk must still report success and go on to c.prg after the failure; one unreadable
    // entry doesn't end it.
    EXPECT_TRUE(walkdir("", [&](walkentry& entry) {
        if (entrystatus(entry))
            kept.push_back(entry.hostname);
        return false;
    }));
    EXPECT_EQ(kept, (std::vector<std::string>{".", "..", "a.prg", "c.prg"}));
    ASSERT_EQ(chdir("/"), 0);
}

} // namespace
