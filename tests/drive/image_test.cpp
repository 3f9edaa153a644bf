// The image geometry of the kinds' table and the 1541's allocation, against the format's
// published figures: D64 offsets, blocks free of a blank disk, the first sectors a file gets.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "drive/image.h"
#include "state/channels.h"
#include "tests/support/hosttree.h"

namespace {

TEST(ImageKinds, D64GeometryAsPublished)
{
    const imagekind& d64 = imagekinds[0];
    EXPECT_EQ(totalsectors(d64), 683u);
    EXPECT_EQ(totalsectors(d64) * sectorsize, 174848u);
    EXPECT_EQ(sectorindex(d64, 18, 0) * 256, 0x16500);
    struct zone {
        unsigned track, sectors;
    };
    for (auto z : {zone{1, 21}, zone{17, 21}, zone{18, 19}, zone{24, 19}, zone{25, 18}, zone{30, 18}, zone{31, 17},
                   zone{35, 17}, zone{36, 0}, zone{0, 0}})
        EXPECT_EQ(sectorsof(d64, z.track), z.sectors) << "track " << z.track;
    EXPECT_EQ(sectorindex(d64, 1, 21), -1);
    EXPECT_EQ(sectorindex(d64, 36, 0), -1);
    struct named {
        const char* name;
        long long size;
        bool image;
    };
    for (auto n : {named{"a.d64", 174848, true}, named{"A.D64", 175531, true}, named{"a.D64", 174849, false},
                   named{"a.d71", 174848, false}, named{"d64", 174848, false}, named{"a.d64.txt", 174848, false}})
        EXPECT_EQ(kindof(n.name, n.size) != nullptr, n.image) << n.name << " " << n.size;
}

class ImageAllocation : public HostTree {};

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
    for (int n = 0; n < 683; ++n) {
        marksector(*d.kind, bam, at.track, at.sector, false);
        if (n < 4)
            order += std::to_string(at.track) + "/" + std::to_string(at.sector) + " ";
        ASSERT_NE(at.track, 18) << "data never goes on the directory track";
        sectorref next{};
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
    EXPECT_EQ(order, "17/0 17/10 17/20 17/8 ");
    EXPECT_EQ(freeblocks(*d.kind, bam), 0u);
    imageclose(d);
}

TEST_F(ImageAllocation, RootLeavesTheImage)
{
    ASSERT_EQ(std::system("cc1541 -q -n blank blank.d64 >/dev/null 2>&1"), 0);
    unsigned char enter[] = "CD:BLANK", root[] = "CD//";
    commandchannel(enter);
    EXPECT_STREQ(currentimage, "blank.d64");
    commandchannel(root);
    EXPECT_STREQ(currentimage, "") << "CD// goes to the host's root, out of the image";
    EXPECT_EQ(std::filesystem::current_path(), "/");
    std::string line(reinterpret_cast<const char*>(buffer[errorchannel].data()), buffbytes[errorchannel]);
    EXPECT_EQ(line, "00, OK,000,000,000\r");
}

} // namespace
