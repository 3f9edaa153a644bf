// Swap lists in process: XS on channel 15, and the disk changes the PC side asks for, over a host
// tree of images made by cc1541 and plain folders; where the drive stands afterwards is read from
// the process's directory and the image entered.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/diskchange.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "state/channels.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000\r";

std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

class SwapLists : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        currentimage[0] = 0;
        run("XS"); // whatever an earlier test took
        fs::create_directories("game/sub");
        fs::create_directory("game/extras");
        for (const char* name : {"game/disk1.d64", "game/disk2.d64", "game/sub/disk3.d64"})
            ASSERT_TRUE(d64::make(name, {{"file", "PRG", name}}));
    }

    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        newlog();
        commandchannel(text, command.size());
        return newlog();
    }

    // Where the drive stands, relative to the tree: "game/disk1.d64", "game/extras".
    std::string where() const
    {
        std::string folder = fs::relative(fs::current_path(), top).generic_string();
        if (folder == ".")
            folder.clear();
        if (!currentimage[0])
            return folder;
        return folder.empty() ? currentimage : folder + "/" + currentimage;
    }

    // One change: the place it leads to, and the log it wrote.
    std::string change(int steps, bool home = false)
    {
        char shown[diskshownsize] = "";
        newlog();
        changedisk(steps, home, shown);
        return where();
    }
};

TEST_F(SwapLists, LinesAreReadAsTheConventionHasThemAndChangesWrap)
{
    struct row {
        const char* what;
        std::string list;
        int disks;
        std::vector<int> steps; // 2: the first disk
        std::vector<std::string> places;
    };
    const row rows[] = {
        {"CR LF, CR and LF line ends, blank lines and comments skipped, host names and CD's own forms, a "
         "UTF-8 mark before the first line",
         "\xEF\xBB\xBF" "disk1.d64\r\n; the second disk\r\n\r\ndisk2=d64\rsub/disk3.d64\nextras\n", 4, {1, 1, 1, 1, 1, -1, -1},
         {"game/disk1.d64", "game/disk2.d64", "game/sub/disk3.d64", "game/extras", "game/disk1.d64", "game/extras",
          "game/sub/disk3.d64"}},
        {"a line naming nothing is passed over, both ways", "disk1.d64\ngone.d64\nsub/disk3.d64\n", 3, {1, 1, 1, -1, -1},
         {"game/disk1.d64", "game/sub/disk3.d64", "game/disk1.d64", "game/sub/disk3.d64", "game/disk1.d64"}},
        {"the previous disk from none yet is the last; the first disk is the first line",
         "disk1.d64\ndisk2.d64\nsub/disk3.d64\n", 3, {-1, -1, 2, 1}, {"game/sub/disk3.d64", "game/disk2.d64", "game/disk1.d64", "game/disk2.d64"}},
        // In PETSCII the unshifted letters are the host's lower case.
        {"names marked as PETSCII", "#PETSCII\rDISK2.D64\rSUB/DISK3,D64\r", 2, {1, 1, 1},
         {"game/disk2.d64", "game/sub/disk3.d64", "game/disk2.d64"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        run("XS");
        fs::current_path(top);
        currentimage[0] = 0;
        std::ofstream("game/game.lst", std::ios::binary) << r.list;
        ASSERT_EQ(run("XS/GAME/:GAME.LST"),
                  "Swap list \"game/game.lst\" taken, " + std::to_string(r.disks) + " disks.\n");
        EXPECT_EQ(where(), "") << "taking a list enters nothing";
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            SCOPED_TRACE("change " + std::to_string(i + 1));
            seterror(62, 0); // a change leaves the status line of a disk just read in
            EXPECT_EQ(change(r.steps[i] == 2 ? 0 : r.steps[i], r.steps[i] == 2), r.places[i]);
            EXPECT_EQ(statusline(), ok);
        }
    }
}

TEST_F(SwapLists, TakingDroppingAndTheAutomaticList)
{
    std::ofstream("game/game.lst") << "disk1.d64\ndisk2.d64\nsub/disk3.d64\n";
    struct row {
        const char* command;
        std::string status;
    };
    const row rows[] = {
        {"XS:NOLIST", "62, FILE NOT FOUND,000,000,000\r"},
        {"XS:", "34, SYNTAX ERROR,000,000,000\r"},
        {"XSGAME", "30, SYNTAX ERROR,000,000,000\r"},
        {"XS:NODIR/GAME.LST", "39, PATH NOT FOUND,000,000,000\r"},
        {"XS", ok},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        run(r.command);
        EXPECT_EQ(statusline(), r.status);
    }
    // Nothing taken and no autoswap.lst: a change stays where it is and keeps the status line.
    seterror(62, 0);
    EXPECT_EQ(change(1), "");
    EXPECT_EQ(statusline(), "62, FILE NOT FOUND,000,000,000\r");

    // Taken inside an image: the list beside it; the next disk follows the one entered.
    run("CD:GAME");
    run("CD:DISK2");
    ASSERT_EQ(where(), "game/disk2.d64");
    run("XS:GAME.LST");
    EXPECT_EQ(statusline(), ok);
    EXPECT_EQ(change(1), "game/sub/disk3.d64");
    // A CD keeps a list taken by XS.
    run("CD\x5F");
    EXPECT_EQ(change(1), "game/disk1.d64");

    // autoswap.lst of the host folder, taken at the first change, dropped by the next CD.
    run("XS");
    std::ofstream("autoswap.lst") << "sub/disk3.d64\ndisk2.d64\n";
    EXPECT_EQ(change(1), "game/sub/disk3.d64");
    EXPECT_EQ(change(1), "game/disk2.d64");
    run("CD\x5F");
    run("CD\x5F");
    ASSERT_EQ(where(), "");
    EXPECT_EQ(change(1), "") << "the list went with the CD, and the top has none";
}

} // namespace
