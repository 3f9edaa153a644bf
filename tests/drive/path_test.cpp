// Path resolution over a small host tree in a temporary directory.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace {

// What a resolution leaves behind: its result, the host path, and the specification buffer, which
// resolv_path may change.
struct outcome {
    int result;
    std::string path, spec;
};

// Runs resolv_path on a writable copy of the text, as the specification is changed in place:
// "GAMES/PACMAN" leaves "games/" in the path and PACMAN in the buffer.
outcome resolve(const std::string& text, int flag)
{
    unsigned char spec[2048] = {};
    std::memcpy(spec, text.c_str(), text.size() + 1);
    char path[hostpathsize];
    std::memset(path, 'J', sizeof path); // junk: the path must be written from its start
    int result = resolv_path(spec, path, flag);
    return {result, path, reinterpret_cast<char*>(spec)};
}

// Builds a small tree, makes it the current directory and opens a log for each test.
// Specifications without a leading "//" are resolved from there, which is why the expected paths
// are relative.
class PathResolution : public ::testing::Test {
protected:
    char top[64] = "/tmp/fenneld-path-XXXXXX";
    char oldcwd[PATH_MAX] = {};
    std::string logname;

    void SetUp() override
    {
        ASSERT_TRUE(getcwd(oldcwd, sizeof oldcwd));
        ASSERT_TRUE(mkdtemp(top));
        ASSERT_EQ(chdir(top), 0);
        // The order matters, since mkdir doesn't create parents: games has to exist before
        // games/old. Tools has a capital so that the rows can tell the cases apart.
        for (const char* d : {"games", "games/old", "Tools"})
            ASSERT_EQ(mkdir(d, 0755), 0) << d;
        for (const char* f : {"games/pacman.prg", "readme.txt"})
            std::ofstream(f) << "x";
        // The log lies beside the tree and not in it, so it isn't among the entries that a search
        // sees.
        logname = std::string(top) + ".log";
        ASSERT_TRUE(lfopen(logname.c_str()));
        seterror(73, 0);
    }
    void TearDown() override
    {
        // Only the two calls that tests here replace are put back. A test that replaces another
        // one has to restore it as well.
        host.opendir = ::opendir;
        host.lstat = ::lstat;
        lfclose();
        std::remove(logname.c_str());
        // Goes back before the tree is deleted, so that the process isn't left in a removed
        // directory.
        ASSERT_EQ(chdir(oldcwd), 0);
        std::filesystem::remove_all(top);
    }
    std::string log()
    {
        std::ifstream in(logname);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Resolves the text and compares all three results, naming text and flag on failure, as the
    // rows run in a loop.
    void expect(const std::string& text, int flag, const outcome& want)
    {
        outcome got = resolve(text, flag);
        EXPECT_EQ(got.result, want.result) << "\"" << text << "\" flag " << flag;
        EXPECT_EQ(got.path, want.path) << "\"" << text << "\" flag " << flag;
        EXPECT_EQ(got.spec, want.spec) << "\"" << text << "\" flag " << flag;
    }
};

TEST_F(PathResolution, ClientPaths)
{
    struct row {
        const char* spec;
        int flag;
        outcome want;
    };
    // With flag 0 the last name is a file's and stays in the specification; with flag 1 it must be
    // a directory too and goes into the path. When a component isn't found, the result is 0, the
    // path holds the host form of what was asked for, as in "games/nodir/x/", and these
    // specifications stay as they were. Plain letters stand for lower case, so TOOLS misses Tools
    // while 0xD4 finds its capital T.
    const row rows[] = {
        {"PACMAN", 0, {1, "", "PACMAN"}},
        {"0:PACMAN", 0, {1, "", "PACMAN"}},
        {"GAMES/PACMAN", 0, {1, "games/", "PACMAN"}},
        {"/GAMES/:PACMAN,P,R", 0, {1, "games/", "PACMAN,P,R"}},
        {"0//:PACMAN", 0, {1, "/", "PACMAN"}},
        {"G*/PAC*", 0, {1, "games/", "PAC*"}},
        {"GAMES/OLD/", 0, {1, "games/old/", ""}},
        {"//", 0, {1, "/", ""}},
        {"", 0, {0, "", ""}},
        {"NODIR/X", 0, {0, "nodir/x/", "NODIR/X"}},
        {"GAMES/NODIR/X", 0, {0, "games/nodir/x/", "GAMES/NODIR/X"}},
        {"TOOLS/X", 0, {0, "tools/x/", "TOOLS/X"}},
        {"\xD4OOLS/X", 0, {1, "Tools/", "X"}},
        {"/GAMES:PACMAN", 0, {0, "games:pacman/", "/GAMES:PACMAN"}},
        {":GAMES", 1, {1, "games/", ":GAMES"}},
        {":/", 1, {1, "/", ":/"}},
        {":", 1, {0, "", ":"}},
        {":..", 1, {1, "../", ":.."}},
        {":GAMES/NODIR", 1, {0, "games/nodir/", ":GAMES/NODIR"}},
        {":README.TXT", 1, {0, "readme.txt/", ":README.TXT"}},
        {"MD:NEW", 0, {1, "", "NEW"}},
        {"MD/GAMES/:NEW", 0, {1, "games/", "NEW"}},
        {"S:PAC*=P", 0, {1, "", "PAC*=P"}},
        // Further cases.
        {"GAMES//OLD/PACMAN", 0, {1, "games/old/", "PACMAN"}},
        {"RD:GAMES/OLD", 0, {1, "games/", "OLD"}},
        {"CD:GAMES", 0, {1, "", "GAMES"}},
        {"0:GAMES/OLD", 1, {1, "games/old/", "/:GAMES/OLD"}},
        {"//FENNELD-NO-SUCH-DIR/X", 0, {0, "/fenneld-no-such-dir/x/", "//FENNELD-NO-SUCH-DIR/X"}},
        {"NO\xA4SUCH/\xC1", 0, {0, "no_such/A/", "NO\xA4SUCH/\xC1"}},
    };
    for (const auto& r : rows)
        expect(r.spec, r.flag, r.want);
    EXPECT_EQ(log(), "") << "nothing above is logged";
}

// A directory and images of one listed name: the directory wins, and a type after the name,
// as the listing shows it, reaches the image.
TEST_F(PathResolution, ATypeReachesTheImageBesideADirectoryOfItsName)
{
    // Zero-filled files are enough here: a name and a size that fit a D64 and a D81 make them
    // images for the lookup.
    std::ofstream("games.d64", std::ios::binary) << std::string(174848, '\0');
    std::ofstream("games.d81", std::ios::binary) << std::string(819200, '\0');
    struct row {
        const char* spec;
        int flag;
        outcome want;
    };
    // The type may follow '=' or ',', and may be a pattern: "D6?" picks the D64. With "=*"
    // everything called GAMES fits, and the directory comes first again. B stands for DIR, as in a
    // file's type. A type that no directory or image has, such as D71 or PRG, finds nothing.
    const row rows[] = {
        {"GAMES/X", 0, {1, "games/", "X"}},
        {"GAMES=D64/X", 0, {1, "games.d64/", "X"}},
        {"GAMES,D64/X", 0, {1, "games.d64/", "X"}},
        {"0:GAMES=D81/:X", 0, {1, "games.d81/", "X"}},
        {"G*=D6?/X", 0, {1, "games.d64/", "X"}},
        {"GAMES=*/X", 0, {1, "games/", "X"}},
        {":GAMES=D81", 1, {1, "games.d81/", ":GAMES=D81"}},
        {":GAMES=B", 1, {1, "games/", ":GAMES=B"}},
        {":GAMES,DIR/OLD=DIR", 1, {1, "games/old/", ":GAMES,DIR/OLD=DIR"}},
        {":GAMES=D71", 1, {0, "games=d71/", ":GAMES=D71"}},
        {":GAMES=PRG", 1, {0, "games=prg/", ":GAMES=PRG"}},
        {"README=TXT/X", 0, {0, "readme=txt/x/", "README=TXT/X"}},
    };
    for (const auto& r : rows)
        expect(r.spec, r.flag, r.want);
}

TEST_F(PathResolution, RootedPathSearchesTheRoot)
{
    // The temporary directory lives in /tmp; found in "/" under its own host name.
    struct stat status{};
    // Uses lstat so that a /tmp that is a link skips the test, since links aren't accepted as
    // components.
    if (lstat("/tmp", &status) != 0 || !S_ISDIR(status.st_mode))
        GTEST_SKIP() << "/tmp is not a directory of the root here";
    expect("//TMP/", 1, {1, "/tmp/", "//TMP/"});
}

TEST_F(PathResolution, LongNamesMatchOnTheirFirst16)
{
    // The first 16 characters are "averyveryverylon". The longer name asked for is cut to the same
    // 16, so what follows them, XYZ or "gdirectory", plays no part.
    ASSERT_EQ(mkdir("averyveryverylongdirectory", 0755), 0);
    expect("AVERYVERYVERYLONGXYZ/X", 0, {1, "averyveryverylongdirectory/", "X"});
    expect("AVERYVERYVERYLON/X", 0, {1, "averyveryverylongdirectory/", "X"});
}

TEST_F(PathResolution, LinksAreNeverComponents)
{
    // The link leads to a real directory that holds pacman.prg, yet the lookup must fail as if the
    // name weren't there.
    ASSERT_EQ(symlink("games", "linked"), 0);
    expect("LINKED/PACMAN", 0, {0, "linked/pacman/", "LINKED/PACMAN"});
}

// The listing's order puts "." first, whatever order the host reads the directory in.
TEST_F(PathResolution, StarTakesTheFirstDirectoryInListingOrder)
{
    expect(":*", 1, {1, "./", ":*"});
}

TEST_F(PathResolution, HostPathHoldsAtMost999Characters)
{
    // Three levels of 249 characters plus '/', then 248 or 249 more: 999 or 1000.
    std::string level = "q" + std::string(248, 'x') + "/";
    // Each level is 250 characters with its slash, so this is 750. A last name of 248 and its
    // slash make 999; one of 249 makes 1000.
    std::string deep = level + level + level;
    std::string fits = "m" + std::string(247, 'x');
    std::string over = "n" + std::string(248, 'x');
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((level + level).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((deep + fits).c_str(), 0755), 0);
    ASSERT_EQ(mkdir((deep + over).c_str(), 0755), 0);
    ASSERT_EQ(deep.size() + fits.size() + 1, 999u);

    expect("Q*/Q*/Q*/M*/X", 0, {1, deep + fits + "/", "X"});
    // The directory exists but its name no longer fits. The path stops at the last component that
    // did, and the specification is left alone.
    expect("Q*/Q*/Q*/N*/X", 0, {0, deep, "Q*/Q*/Q*/N*/X"});

    // The host form of a component that matched nothing obeys the same bound.
    std::string z998(998, 'Z'), z999(999, 'Z');
    // 998 characters and the slash make 999 and are written. One more and nothing of the component
    // is added, so the path stays empty, or at "games/" in the last case.
    expect(":" + z998, 1, {0, std::string(998, 'z') + "/", ":" + z998});
    expect(":" + z999, 1, {0, "", ":" + z999});
    expect(":GAMES/" + z999, 1, {0, "games/", ":GAMES/" + z999});
    EXPECT_EQ(log(), "");
}

// A global, because the replacement for opendir is a plain function that has no other way to learn
// which path to refuse.
std::string failingpath;

// Refuses just the one path, compared exactly as it is passed, and opens the others for real. It
// sets errno as a failing opendir does.
DIR* refuse(const char* path)
{
    if (failingpath != path)
        return ::opendir(path);
    errno = EACCES;
    return nullptr;
}

TEST_F(PathResolution, DirectoryThatCannotBeOpened)
{
    host.opendir = refuse;
    struct row {
        const char* refused;
        const char* spec;
        outcome want;
        const char* logline;
    };
    // The current directory is opened as "." but shows as an empty path in the result and the log.
    // In the second row games/ is found first and refused only when OLD is looked up in it, so the
    // path keeps "games/".
    const row rows[] = {
        {".", "GAMES/PACMAN", {0, "", "GAMES/PACMAN"}, "Couldn't open the directory \"\".\n"},
        {"games/", "GAMES/OLD/X", {0, "games/", "GAMES/OLD/X"}, "Couldn't open the directory \"games/\".\n"},
        {"/", "0://GAMES/X", {0, "/", "/://GAMES/X"}, "Couldn't open the directory \"/\".\n"},
    };
    for (const auto& r : rows) {
        failingpath = r.refused;
        // Each row compares the whole log and the error message, so both are reset first;
        // otherwise the row before would show through.
        seterror(0, 0);
        lfclose();
        ASSERT_TRUE(lfopen(logname.c_str()));
        expect(r.spec, 0, r.want);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]),
                  "27, ACCESS DENIED,000,000,000\r")
            << r.spec;
        EXPECT_EQ(log(), r.logline) << r.spec;
    }
}

// Fails for games alone, so the other entries of the same directory can still be looked up.
int failstatus(const char* path, struct stat* status)
{
    if (std::strcmp(path, "games") == 0) {
        errno = EIO;
        return -1;
    }
    return ::lstat(path, status);
}

// An entry without a status counts as not there: the path gets the unmatched name's host form, and
// neither an error nor a log line results. That differs from a directory that can't be opened,
// which gives error 27 and is logged.
TEST_F(PathResolution, EntryWhoseStatusFailsIsSkipped)
{
    host.lstat = failstatus;
    seterror(0, 0);
    expect("GAMES/PACMAN", 0, {0, "games/pacman/", "GAMES/PACMAN"});
    expect("\xD4OOLS/X", 0, {1, "Tools/", "X"});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]), "00, OK,000,000,000\r");
    EXPECT_EQ(log(), "");
}

} // namespace
