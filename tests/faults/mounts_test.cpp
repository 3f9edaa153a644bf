// Real host faults, when the tests run as root: a small tmpfs that fills up and a read-only
// mount. The mounts live in a mount namespace of this test process alone, so nothing stays
// mounted whatever happens to the test.
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

#include "tests/faults/sandbox.h"
#include "tests/support/d64check.h"

namespace {

using namespace sandbox;

// Each test runs in its own copy of the host's mounts, puts a tmpfs on disk and makes it the
// current directory. The tests then send requests through exchange and look at the results
// directly under disk.
class RealFaults : public tree {
protected:
    // Stays empty until both skip checks in SetUp have passed, which is how TearDown knows whether
    // there may be a mount to detach.
    std::filesystem::path disk;

    void SetUp() override
    {
        tree::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for mounts";
        // The order matters: if unshare fails, the || stops before the host's own mounts are
        // touched. A new namespace can still share mount events with the old one, so the whole
        // tree is made private before anything is mounted.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
        disk = root / "disk";
        std::filesystem::create_directory(disk);
    }

    void TearDown() override
    {
        // GoogleTest calls this after a skipped SetUp as well. The process steps out of the disk
        // first, since a current directory inside it would keep even a detached mount alive.
        std::filesystem::current_path(root);
        if (!disk.empty())
            ::umount2(disk.c_str(), MNT_DETACH);
        tree::TearDown();
    }

    // The directory is changed only after the mount: one entered earlier would still be the plain
    // directory underneath it.
    void mounttmpfs(const char* options)
    {
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, options), 0) << std::strerror(errno);
        std::filesystem::current_path(disk);
    }

    // Joins the data of successive replies. Three leading bytes and one final byte are stripped,
    // so a reply carrying KEPT is 8 bytes long. A final byte of zero asks for another round; any
    // other value, or a reply under 4 bytes, ends the loop, and 64 rounds is the limit.
    bytes readwhole(int channel)
    {
        bytes data;
        for (int i = 0; i < 64; ++i) {
            bytes reply = exchange(readrequest(channel, 4096));
            if (reply.size() < 4)
                break;
            data.insert(data.end(), reply.begin() + 3, reply.end() - 1);
            if (reply.back() != 0x00)
                break;
        }
        return data;
    }
};

TEST_F(RealFaults, FullDiskLosesNothingAcknowledgedAndTheServerGoesOn)
{
    // With 4 KiB pages, 64k is 16 pages. One goes to keep.prg, so at most 15 blocks of BIG can
    // fit.
    mounttmpfs("size=64k,nr_inodes=24");
    put(disk / "keep.prg", "KEPT");

    // SAVE until the disk is full: every acknowledged block is on disk, in order.
    ASSERT_EQ(exchange(openrequest(1, "BIG")), bytes{0x04});
    bytes sent;
    int acknowledged = 0, refused = 0;
    // 40 blocks are 160 KiB, far more than the disk holds, so a refusal must come. Each block has
    // its own letter up to the 26th, which makes a lost or swapped block show in the comparison.
    for (int block = 0; block < 40 && !refused; ++block) {
        bytes data(4096, static_cast<std::uint8_t>('a' + block % 26));
        bytes reply = exchange(writerequest(1, data, block % 2 == 1));
        ASSERT_EQ(reply.size(), 2u);
        ASSERT_EQ(reply[0], 0x00);
        if (reply[1] == 0x00) {
            ++acknowledged;
            sent.insert(sent.end(), data.begin(), data.end());
        } else {
            EXPECT_EQ(reply[1], 0x02);
            ++refused;
        }
    }
    ASSERT_EQ(refused, 1) << "the disk never filled";
    EXPECT_GT(acknowledged, 0);
    EXPECT_EQ(exchange(closerequest(1)), bytes{0x00});
    std::string ondisk = content(disk / "big,prg");
    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");
    // Must be fatal: std::equal below takes no end for the second range and would read past a
    // shorter file.
    ASSERT_EQ(ondisk.size(), sent.size()) << "the file holds the acknowledged blocks and nothing else";
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), ondisk.begin(),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));

    // Use up the inodes too: creation then fails, and the error channel says why.
    for (int i = 0; i < 64; ++i) {
        std::ofstream extra(disk / ('x' + std::to_string(i)));
        if (!extra)
            break;
    }
    EXPECT_EQ(exchange(openrequest(1, "MORE")), bytes{0x06});
    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");
    EXPECT_EQ(exchange(openrequest(15, "MD:NEWDIR")), bytes{0x02});
    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");

    // Scratching makes room; the server saves and loads again.
    EXPECT_EQ(exchange(openrequest(15, "S:BIG")), bytes{0x02});
    EXPECT_EQ(readerrorchannel(), "00, OK,000,000,000\r");
    EXPECT_FALSE(std::filesystem::exists(disk / "big,prg"));
    EXPECT_EQ(exchange(openrequest(1, "MORE")), bytes{0x04});
    EXPECT_EQ(exchange(writerequest(1, {'O', 'K'})), (bytes{0x00, 0x00}));
    EXPECT_EQ(exchange(closerequest(1)), bytes{0x00});
    EXPECT_EQ(content(disk / "more,prg"), "OK");
    // This file was written before the disk filled, so loading it shows that the failures left
    // older data alone.
    ASSERT_EQ(exchange(openrequest(0, "KEEP")), bytes{0x00});
    EXPECT_EQ(readwhole(0), (bytes{'K', 'E', 'P', 'T'}));
}

// A copy that fills the disk leaves nothing of its new file, and the disk has its room back.
TEST_F(RealFaults, CopyThatFillsTheDiskLeavesNothingBehind)
{
    mounttmpfs("size=64k");
    // 40 of the 64 KiB are taken, so the copy finds 24 KiB and runs out partway, after it could
    // already have written something.
    put(disk / "big.prg", std::string(40 * 1024, 'B'));
    EXPECT_EQ(exchange(openrequest(15, "C:TWICE=BIG")), bytes{0x02});
    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");
    EXPECT_FALSE(std::filesystem::exists(disk / "twice.prg"));
    EXPECT_EQ(content(disk / "big.prg"), std::string(40 * 1024, 'B'));
    EXPECT_EQ(exchange(openrequest(15, "R:SMALL=BIG")), bytes{0x02}) << "a rename needs no room";
    EXPECT_EQ(readerrorchannel(), "00, OK,000,000,000\r");
    put(disk / "bit.seq", "BIT");
    EXPECT_EQ(exchange(openrequest(15, "C:BITS=BIT,BIT")), bytes{0x02}) << "the room is back";
    EXPECT_EQ(readerrorchannel(), "00, OK,000,000,000\r");
    EXPECT_EQ(content(disk / "bits.seq"), "BITBIT");
}

// A new disk that does not fit leaves no part of an image behind.
TEST_F(RealFaults, NewDiskThatDoesNotFitLeavesNothing)
{
    // A standard 35-track D64 image is 174848 bytes, well over 64 KiB.
    mounttmpfs("size=64k");
    EXPECT_EQ(exchange(openrequest(15, "N:WORK,01")), bytes{0x02});
    EXPECT_EQ(readerrorchannel(), "72, PARTITION FULL,000,000,000\r");
    EXPECT_FALSE(std::filesystem::exists(disk / "work.d64"));
    // Checks the whole directory, so a leftover under any other name is caught too.
    EXPECT_TRUE(std::filesystem::is_empty(disk));
}

TEST_F(RealFaults, ReadOnlyFileSystemIsWriteProtected)
{
    // Large enough for the image and the files, so a refusal below cannot come from lack of room.
    mounttmpfs("size=1m");
    put(disk / "game.prg", "LOADME");
    std::filesystem::create_directory(disk / "sub");
    ASSERT_TRUE(d64::make(disk / "games.d64", {{"pacman", "PRG", "PACMAN"}}));
    const d64::image image = d64::readfile(disk / "games.d64");
    // Everything was prepared while the disk was writable; the remount keeps the contents and
    // changes only the access.
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

    struct attempt {
        bytes request;
        bytes reply;
    };
    // Opens on channels 1 and 2 are refused with 0x06, commands on channel 15 answer 0x02. The
    // files and directories to be replaced, removed, renamed or copied do exist, so a missing name
    // cannot be the cause.
    const attempt attempts[] = {
        {openrequest(1, "NEW"), {0x06}},          {openrequest(1, "@0:GAME"), {0x06}},
        {openrequest(2, "DATA,S,W", true), {0x06}}, {openrequest(15, "MD:NEW"), {0x02}},
        {openrequest(15, "S:GAME"), {0x02}},      {openrequest(15, "RD:SUB"), {0x02}},
        {openrequest(15, "R:NEW=GAME"), {0x02}},  {openrequest(15, "C:NEW=GAME"), {0x02}},
        {openrequest(15, "N:NEW,01"), {0x02}},
        // Inside an image on the mount: the image cannot be opened for writing.
        {openrequest(1, "/GAMES/:NEW"), {0x06}},  {openrequest(1, "@0/GAMES/:PACMAN"), {0x06}},
        {openrequest(15, "S/GAMES/:PACMAN"), {0x02}},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(std::string(a.request.begin() + 2, a.request.end()));
        EXPECT_EQ(exchange(a.request), a.reply);
        // Read after every attempt, so each message belongs to the request just made.
        EXPECT_EQ(readerrorchannel(), "26, WRITE PROTECT ON,000,000,000\r");
    }
    EXPECT_EQ(content(disk / "game.prg"), "LOADME");
    EXPECT_TRUE(std::filesystem::is_directory(disk / "sub"));
    EXPECT_TRUE(d64::readfile(disk / "games.d64") == image) << "the image is unchanged";
    ASSERT_EQ(exchange(openrequest(0, "/GAMES/:PACMAN")), bytes{0x00}) << "loading from the image goes on";
    EXPECT_EQ(readwhole(0), (bytes{'P', 'A', 'C', 'M', 'A', 'N'}));
    ASSERT_EQ(exchange(openrequest(0, "GAME")), bytes{0x00}) << "reading goes on";
    EXPECT_EQ(readwhole(0), (bytes{'L', 'O', 'A', 'D', 'M', 'E'}));
}

} // namespace
