// The image geometry of the kinds' table and the 1541's allocation, against the format's
// published figures: D64 offsets, blocks free of a blank disk, the first sectors a file gets.
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "drive/image/image.h"
#include "state/channels.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

// The total is 17 tracks of 21 sectors, 7 of 19, 6 of 18 and 5 of 17: 357 + 133 + 108 + 85 = 683.
// Track 18 starts after the first 357 sectors, and 357 * 256 is 0x16500.
TEST(ImageKinds, D64GeometryAsPublished)
{
    // Relies on the table's first entry being the 35-track D64; putting another kind ahead of it
    // breaks this test.
    const imagekind& d64 = imagekinds[0];
    EXPECT_EQ(totalsectors(d64), 683u);
    EXPECT_EQ(totalsectors(d64) * sectorsize, 174848u);
    EXPECT_EQ(sectorindex(d64, 18, 0) * 256, 0x16500);
    struct zone {
        unsigned track, sectors;
    };
    // The first and last track of each zone, where an error of one in a boundary would show.
    // Tracks 0 and 36 lie outside the disk and have 0 sectors.
    for (auto z : {zone{1, 21}, zone{17, 21}, zone{18, 19}, zone{24, 19}, zone{25, 18}, zone{30, 18}, zone{31, 17},
                   zone{35, 17}, zone{36, 0}, zone{0, 0}})
        EXPECT_EQ(sectorsof(d64, z.track), z.sectors) << "track " << z.track;
    // Sectors count from 0, so the last one on track 1 is 20 and 21 is already out of range.
    EXPECT_EQ(sectorindex(d64, 1, 21), -1);
    EXPECT_EQ(sectorindex(d64, 36, 0), -1);
    struct named {
        const char* name;
        long long size;
        bool image;
    };
    // Both extension and size must fit. The extension matches in either case, but needs its dot
    // and must end the name. 175531 is 683 * 257, the same disk with one error byte for each
    // sector; 174849 is neither size.
    for (auto n : {named{"a.d64", 174848, true}, named{"A.D64", 175531, true}, named{"a.D64", 174849, false},
                   named{"a.d71", 174848, false}, named{"d64", 174848, false}, named{"a.d64.txt", 174848, false}})
        EXPECT_EQ(kindof(n.name, n.size) != nullptr, n.image) << n.name << " " << n.size;
}

// The edges of every kind's geometry: sectors on the track and the byte offset of its sector 0,
// from the published sectors-per-track figures (0 sectors: the kind has no such track).
TEST(ImageKinds, GeometryEdgesOfEveryKind)
{
    struct edge {
        const char* name;
        long long size;
        unsigned track, sectors;
        long offset;
    };
    // The longer D64 kinds go on with 17 sectors a track: 40 tracks make 683 + 5 * 17 = 768
    // sectors, or 196608 bytes, and track 36 starts where the 35-track image ends. The second side
    // of a D71 repeats the first, so track 53 has the 19 sectors of track 18. A D81 has 40 on each
    // of its 80 tracks.
    const edge edges[] = {
        {"a.d64", 174848, 17, 21, 0x15000},  {"a.d64", 174848, 18, 19, 0x16500}, {"a.d64", 174848, 24, 19, 120576},
        {"a.d64", 174848, 25, 18, 125440},   {"a.d64", 174848, 30, 18, 148480},  {"a.d64", 174848, 31, 17, 153088},
        {"a.d64", 174848, 35, 17, 170496},   {"a.d64", 174848, 36, 0, -1},       {"a.d64", 175531, 35, 17, 170496},
        {"a.d64", 196608, 36, 17, 174848},   {"a.d64", 196608, 40, 17, 192256},  {"a.d64", 196608, 41, 0, -1},
        {"a.d64", 197376, 40, 17, 192256},   {"a.d64", 205312, 42, 17, 200960},  {"a.d64", 206114, 43, 0, -1},
        {"a.d71", 349696, 35, 17, 170496},   {"a.d71", 349696, 36, 21, 174848},  {"a.d71", 349696, 53, 19, 266240},
        {"a.d71", 351062, 70, 17, 345344},   {"a.d71", 349696, 71, 0, -1},       {"a.d81", 819200, 39, 40, 389120},
        {"a.d81", 819200, 40, 40, 399360},   {"a.d81", 822400, 41, 40, 409600},  {"a.d81", 819200, 80, 40, 808960},
        {"a.d81", 819200, 81, 0, -1},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(std::string(e.name) + " " + std::to_string(e.size) + " track " + std::to_string(e.track));
        const imagekind* kind = kindof(e.name, e.size);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(sectorsof(*kind, e.track), e.sectors);
        long index = sectorindex(*kind, e.track, 0);
        // A missing track's -1 is passed on as it is; multiplied, it would become -256 and not
        // match the table.
        EXPECT_EQ(index < 0 ? -1 : index * 256, e.offset);
        // For a track the kind doesn't have, this asks for sector 0 once more, which must give -1
        // too.
        EXPECT_EQ(sectorindex(*kind, e.track, e.sectors), -1) << "one past the track's last sector";
        long long total = totalsectors(*kind);
        EXPECT_TRUE(total * 256 == e.size || total * 257 == e.size) << "the size is the sectors, with or without error bytes";
    }
    // A size that belongs to one kind isn't accepted under another's extension, and 63 bytes is
    // one short of the smallest T64.
    for (auto n : {std::pair<const char*, long long>{"a.d71", 174848}, {"a.d81", 349696}, {"a.d64", 819200}, {"a.t64", 63}})
        EXPECT_EQ(kindof(n.first, n.second), nullptr) << n.first << " " << n.second;
    EXPECT_NE(kindof("A.T64", 64), nullptr) << "a tape archive of any size from its header up";
}

class ImageAllocation : public HostTree {};

// A blank disk of each kind as N makes it: the free count a drive shows, the tests' own checker,
// and every free sector handed out once, never on a reserved track, nor past the BAM's tracks.
TEST_F(ImageAllocation, BlankDisksOfEveryKindAreSoundAndFillWhole)
{
    struct blank {
        const char* name;
        long long size;
        unsigned free;
        std::set<unsigned> never; // tracks no file may get
    };
    const blank blanks[] = {
        {"a.d64", 174848, 664, {18}},
        {"e.d64", 175531, 664, {18}},
        {"f.d64", 196608, 664, {18, 36, 37, 38, 39, 40}},
        {"g.d64", 205312, 664, {18, 36, 41, 42}},
        {"a.d71", 349696, 1328, {18, 53}},
        {"e.d71", 351062, 1328, {18, 53}},
        {"a.d81", 819200, 3160, {40}},
    };
    for (const auto& b : blanks) {
        SCOPED_TRACE(b.name);
        int fd = ::open(b.name, O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, b.size), 0);
        diskimage d{hoststorage(fd), kindof(b.name, b.size), b.size % 256 != 0};
        ASSERT_NE(d.kind, nullptr);
        static const unsigned char name[] = "BLANK", id[] = "ID";
        ASSERT_TRUE(imageformat(d, name, id, true));
        imageclose(d);
        d64::image bytes = d64::readfile(b.name);
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(b.size));
        EXPECT_EQ(d64::joined(d64::check(bytes)), "");
        EXPECT_EQ(d64::blocksfree(bytes), static_cast<int>(b.free));
        if (b.size % 256) {
            EXPECT_EQ(bytes.back(), 0x01) << "error bytes all good";
        }

        ASSERT_TRUE(imageopen((std::string(b.name) + "/").c_str(), false, d));
        bamcopy bam;
        ASSERT_TRUE(readbam(d, bam));
        EXPECT_EQ(freeblocks(*d.kind, bam), b.free);
        std::set<long> given;
        sectorref at{};
        bool more = allocfirst(*d.kind, bam, at);
        while (more) {
            EXPECT_EQ(b.never.count(at.track), 0u) << at.track << "/" << at.sector;
            EXPECT_TRUE(given.insert(sectorindex(*d.kind, at.track, at.sector)).second) << at.track << "/" << at.sector;
            marksector(*d.kind, bam, at.track, at.sector, false);
            sectorref next{};
            more = allocnext(*d.kind, bam, at, next);
            at = next;
            if (given.size() > b.free)
                break;
        }
        EXPECT_EQ(given.size(), b.free);
        EXPECT_EQ(freeblocks(*d.kind, bam), 0u);
        imageclose(d);
    }
}

// A 40-track D64 whose 18/0 carries a 40-track extension (made by cc1541, in either DOS's
// place) gives tracks 36-40 to files and counts them free.
TEST_F(ImageAllocation, FortyTrackExtensionsAreKeptUp)
{
    for (const char* option : {"-4", "-5"}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(std::system((std::string("cc1541 -q ") + option + " -n x ext.d64 >/dev/null 2>&1").c_str()), 0);
        diskimage d;
        ASSERT_TRUE(imageopen("ext.d64/", false, d));
        bamcopy bam;
        ASSERT_TRUE(readbam(d, bam));
        // The five extra tracks add 17 sectors each: 664 + 85 = 749.
        EXPECT_EQ(freeblocks(*d.kind, bam), 664u + 5 * 17);
        // Sector 16 is the last of the 17 on track 40, so taking it must bring that track's count
        // down to 16.
        EXPECT_TRUE(sectorfree(*d.kind, bam, 40, 16));
        marksector(*d.kind, bam, 40, 16, false);
        EXPECT_EQ(trackfree(*d.kind, bam, 40), 16u);
        imageclose(d);
        // The second option has to start without the first one's image.
        std::filesystem::remove("ext.d64");
    }
}


// Fills a blank disk as one long file and checks the path it takes: the first four sectors, the
// order of the tracks, and that nothing is left over.
TEST_F(ImageAllocation, AsA1541OnABlankDisk)
{
    ASSERT_EQ(std::system("cc1541 -q -n blank blank.d64 >/dev/null 2>&1"), 0);
    diskimage d;
    ASSERT_TRUE(imageopen("blank.d64/", false, d));
    bamcopy bam;
    ASSERT_TRUE(readbam(d, bam));
    EXPECT_EQ(freeblocks(*d.kind, bam), 664u);

    std::string order;
    sectorref at{};
    ASSERT_TRUE(allocfirst(*d.kind, bam, at));
    // The disk has 683 sectors in all, so the loop ends even if the allocator keeps finding more.
    for (int n = 0; n < 683; ++n) {
        marksector(*d.kind, bam, at.track, at.sector, false);
        if (n < 4)
            order += std::to_string(at.track) + "/" + std::to_string(at.sector) + " ";
        ASSERT_NE(at.track, 18) << "data never goes on the directory track";
        sectorref next{};
        // The last sector given out is already marked here, so n + 1 is the number handed out.
        if (!allocnext(*d.kind, bam, at, next)) {
            EXPECT_EQ(n + 1, 664) << "every sector off track 18 was given out";
            break;
        }
        // The tracks run outward from the directory: down to 1 first, then 19 to 35.
        EXPECT_TRUE(next.track == at.track || (at.track <= 17 && next.track == at.track - 1) ||
                    (at.track == 1 && next.track == 19) || (at.track >= 19 && next.track == at.track + 1))
            << at.track << " to " << next.track;
        at = next;
    }
    // Steps of 10 on a track of 21 sectors: 0, 10, 20. The next step, 30, is past the end; less 21
    // it is 9, and the sector taken is one below that, 8.
    EXPECT_EQ(order, "17/0 17/10 17/20 17/8 ");
    EXPECT_EQ(freeblocks(*d.kind, bam), 0u);
    imageclose(d);
}

// Entering an image by command sets currentimage; going to the root must clear it as well as
// change the host directory, and leave an OK on the error channel.
TEST_F(ImageAllocation, RootLeavesTheImage)
{
    ASSERT_EQ(std::system("cc1541 -q -n blank blank.d64 >/dev/null 2>&1"), 0);
    unsigned char enter[] = "CD:BLANK", root[] = "CD//";
    // The length leaves out the literal's closing zero, so the command is its 8 characters alone.
    commandchannel(enter, sizeof enter - 1);
    EXPECT_STREQ(currentimage, "blank.d64");
    commandchannel(root, sizeof root - 1);
    EXPECT_STREQ(currentimage, "") << "CD// goes to the host's root, out of the image";
    EXPECT_EQ(std::filesystem::current_path(), "/");
    // The message is taken by its byte count and not up to a zero byte.
    std::string line(reinterpret_cast<const char*>(buffer[errorchannel].data()), buffbytes[errorchannel]);
    EXPECT_EQ(line, "00, OK,000,000,000\r");
}

} // namespace
