// A folder of far more files than a listing holds, over the real program on one link: the
// listing shows the first ones and counts the rest, and every file still loads by its name.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/listing.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned filecount = 200000;

std::string numbered(unsigned n)
{
    char name[16];
    std::snprintf(name, sizeof name, "f%06u", n);
    return name;
}

client::bytes petscii(const std::string& text) { return {text.begin(), text.end()}; }

// The listed name of a file: its host name's letters are unshifted ones, which ASCII writes in
// upper case.
std::string listedname(unsigned n)
{
    std::string name = numbered(n);
    name[0] = 'F';
    return name;
}

// A folder on a memory file system where there is one (the files cost no disk writes),
// removed with everything in it.
struct memoryfolder {
    fs::path path;
    memoryfolder()
    {
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "fenneld-many-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~memoryfolder()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

bool makefile(const fs::path& path, const std::string& content)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool wrote = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && wrote;
}

// The lines of a listing: the title first, the blocks line last.
std::vector<client::basicline> listinglines(client::session& session, const std::string& asked)
{
    client::bytes listing;
    std::uint8_t opened = 0;
    EXPECT_EQ(client::load(session, petscii(asked), listing, opened), client::outcome::ok) << asked << ": " << int(opened);
    auto program = client::decodebasic(listing);
    EXPECT_TRUE(program) << asked;
    return program ? program->lines : std::vector<client::basicline>{};
}

std::string quoted(const client::basicline& line)
{
    auto open = line.text.find('"'), close = line.text.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? "" : line.text.substr(open + 1, close - open - 1);
}

// The line that counts the entries not shown: its number.
void expectcount(const std::vector<client::basicline>& lines, unsigned left, const char* what)
{
    ASSERT_GE(lines.size(), 3u) << what;
    const auto& count = lines[lines.size() - 2];
    EXPECT_EQ(count.text.substr(0, count.text.find_last_not_of(' ') + 1), "MORE FILES NOT LISTED.") << what;
    EXPECT_EQ(count.number, left) << what;
    EXPECT_NE(lines.back().text.find("BLOCKS USED."), std::string::npos) << what;
}

TEST(ManyFiles, TheListingCountsWhatItLeavesOutAndEveryFileLoads)
{
    memoryfolder folder;
    ASSERT_FALSE(folder.path.empty());
    // Empty files but for those loaded, so that the folder takes little memory.
    const unsigned middle = filecount / 2, last = filecount - 1;
    for (unsigned n = 0; n < filecount; ++n) {
        bool loaded = n == 0 || n == middle || n == last;
        ASSERT_TRUE(makefile(folder.path / (numbered(n) + ".prg"), loaded ? "bytes of " + numbered(n) : ""))
            << numbered(n);
    }
    e2e::server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    fs::remove(s.dirs().work);
    fs::create_directory_symlink(folder.path, s.dirs().work); // the program serves the folder itself
    ASSERT_TRUE(s.start()) << s.errors();
    client::session session{s.link()};
    s.link().settimeout(30000); // each request reads the whole folder: a bound on a hang only

    // "..", the files in their order (f000000 first: digits before the log's letters), the
    // count of the rest, the blocks line. Every file and the log pass.
    auto lines = listinglines(session, "$");
    ASSERT_GE(lines.size(), 1000u) << "a listing of a thousand lines and more";
    const unsigned shown = static_cast<unsigned>(lines.size()) - 3;
    EXPECT_EQ(quoted(lines[1]), "..");
    for (unsigned i = 2; i < lines.size() - 2; ++i)
        ASSERT_EQ(quoted(lines[i]), listedname(i - 2)) << "line " << i;
    // A line number has 16 bits: a count past them shows as the most it can.
    const unsigned passing = 1 + filecount + 1;
    expectcount(lines, std::min(passing - shown, 65535u), "$");
    const unsigned lastshown = shown - 2; // the files shown: f000000 to this one

    // A pattern that passes fewer files counts them exactly.
    auto some = listinglines(session, "$:F00*");
    ASSERT_GE(some.size(), 1000u);
    const unsigned someshown = static_cast<unsigned>(some.size()) - 3;
    expectcount(some, 10000 - someshown, "$:F00*");
    EXPECT_EQ(quoted(some[1]), listedname(0));

    // The first, the last shown (given its bytes now), the middle and the last of the folder,
    // which the listing leaves out. Each LOAD reads the whole folder again.
    ASSERT_TRUE(makefile(folder.path / (numbered(lastshown) + ".new"), "bytes of " + numbered(lastshown)));
    fs::rename(folder.path / (numbered(lastshown) + ".new"), folder.path / (numbered(lastshown) + ".prg"));
    for (unsigned n : {0u, lastshown, middle, last}) {
        SCOPED_TRACE(numbered(n));
        client::bytes data;
        std::uint8_t opened = 0;
        ASSERT_EQ(client::load(session, petscii(listedname(n)), data, opened), client::outcome::ok) << int(opened);
        EXPECT_EQ(std::string(data.begin(), data.end()), "bytes of " + numbered(n));
    }
    std::string line;
    ASSERT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "00, OK,000,000,000");
    EXPECT_EQ(s.stop(), 0) << s.log();
}

} // namespace
