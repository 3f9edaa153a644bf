// The host's rename never replaces a file: the kernel's own refusal, and the hard-link way
// that file systems without it take.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/hostfs.h"
#include "platform/posix/linkrename.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so the comparison is exact. A file that cannot be opened
// reads as an empty string.
std::string content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(HostRename, NeverReplacesAndMovesOtherwise)
{
    // mkdtemp writes the real name over the X characters, so this must be a writable array.
    char top[] = "/tmp/fenneld-rename-XXXXXX";
    ASSERT_TRUE(::mkdtemp(top));
    fs::path dir = top;
    struct way {
        const char* name;
        int (*rename)(const char*, const char*);
    };
    for (const way& w : {way{"host", host.rename}, way{"link", linkrename}}) {
        SCOPED_TRACE(w.name);
        std::ofstream(dir / "old", std::ios::binary) << "OLD";
        std::ofstream(dir / "taken", std::ios::binary) << "TAKEN";
        // Cleared first, so the EEXIST checked below has to come from this call.
        errno = 0;
        EXPECT_EQ(w.rename((dir / "old").c_str(), (dir / "taken").c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(content(dir / "old"), "OLD");
        EXPECT_EQ(content(dir / "taken"), "TAKEN");

        EXPECT_EQ(w.rename((dir / "old").c_str(), (dir / "new").c_str()), 0);
        EXPECT_FALSE(fs::exists(dir / "old"));
        EXPECT_EQ(content(dir / "new"), "OLD");
        // A rename made of link and unlink that forgot the unlink would leave a count of 2 here.
        EXPECT_EQ(fs::hard_link_count(dir / "new"), 1u) << "one name only";

        errno = 0;
        EXPECT_EQ(w.rename((dir / "nosuch").c_str(), (dir / "other").c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
        // Both ways share the directory: a leftover "new" would make the second way's successful
        // rename fail with EEXIST.
        fs::remove(dir / "new");
        fs::remove(dir / "taken");
    }
    fs::remove_all(dir);
}

} // namespace
