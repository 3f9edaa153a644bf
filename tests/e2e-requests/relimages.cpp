// Relative files inside D64, D71 and D81 images, end to end over the real programs: a file
// made with ",L," in the image, written and read record by record through P, listed, then
// judged by the tests' checker and unpacked by cbmconvert to the same records and record
// length; a file cbmconvert packed (on a D81, the tests' own writer) read as its PC64 file says.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string ok = "00, OK,000,000,000";
const std::string notpresent = "50, RECORD NOT PRESENT,000,000,000";
const std::string toolarge = "52, FILE TOO LARGE,000,000,000";

std::string delivered(const std::string& r)
{
    std::size_t end = r.find_last_not_of('\0');
    return r.substr(0, end == std::string::npos ? 1 : end + 1);
}

std::string padded(const std::string& start, std::size_t length) { return start + std::string(length - start.size(), '\0'); }

std::string empty(std::size_t length) { return padded("\xFF", length); }

// A blank image of the kind as cc1541 makes it, the D71's side-2 counts where a 1571 has them.
bool blank(const fs::path& image)
{
    if (!d64::make(image, {}))
        return false;
    if (image.extension() == ".d71") {
        d64::image d = d64::readfile(image);
        d64::to1571(d);
        d64::writefile(image, d);
    }
    return true;
}

} // namespace

TEST_P(RelativeFiles, InImagesWrittenByTheDriveJudgedByCbmconvert)
{
    for (const char* kind : {"d64", "d71", "d81"}) {
        SCOPED_TRACE(kind);
        const fs::path image = s.workpath("disk."s + kind);
        ASSERT_TRUE(blank(image));
        ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
        EXPECT_EQ(statusline(false), ok);

        const std::size_t length = 30; // records spanning sectors: 254 is no multiple of 30
        ASSERT_EQ(open(2, "ADDRS,L,"s + static_cast<char>(length), false), 0x04);
        EXPECT_EQ(statusline(false), ok);
        position(2, 40);
        EXPECT_EQ(statusline(false), notpresent);
        put(2, "FORTY");
        position(2, 1);
        put(2, "ALICE");
        put(2, "BOB\r"); // the next record without a P
        position(2, 9); // the first record over a sector boundary (bytes 240-269)
        put(2, "ACROSS THE SECTOR BOUNDARY"s + '\0' + "!");
        position(2, 9, 3);
        EXPECT_EQ(get(2), (std::pair<std::string, int>{"ROSS THE SECTOR BOUNDARY"s + '\0' + "!", 0x42}));
        EXPECT_EQ(get(2), (std::pair<std::string, int>{"\xFF", 0x42})) << "the next, never written";
        // Every record the drive wrote is in the image before its answer, and the image sound.
        auto faults = d64::check(d64::readfile(image));
        EXPECT_TRUE(faults.empty()) << d64::joined(faults);
        ASSERT_TRUE(close(2, false));
        faults = d64::check(d64::readfile(image));
        EXPECT_TRUE(faults.empty()) << d64::joined(faults);

        // Reopened by name alone; listed as REL with its data and side sectors.
        ASSERT_EQ(open(3, "ADDRS", false), 0x00);
        position(3, 40);
        EXPECT_EQ(get(3).first, "FORTY");
        ASSERT_TRUE(close(3, false));
        auto entries = d64::entries(d64::readfile(image));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].type, 0x84);
        ASSERT_EQ(open(0, "$", false), 0x00);
        EXPECT_EQ(listedrelblocks(readall(0, 254, false), "ADDRS"), entries[0].blocks);

        // cbmconvert unpacks the records and the record length.
        std::map<std::string, std::string> pc64 = d64::unpack(image, "-P -d");
        ASSERT_EQ(pc64.size(), 1u);
        const std::string& back = pc64.begin()->second;
        ASSERT_GE(back.size(), 26u);
        EXPECT_EQ(static_cast<unsigned char>(back[25]), length);
        std::size_t records = (40 * length + 253) / 254 * 254 / length; // to the end of the last sector
        ASSERT_EQ(back.size() - 26, records * length);
        std::map<std::size_t, std::string> written = {{1, "ALICE"}, {2, "BOB\r"},
                                                      {9, "ACROSS THE SECTOR BOUNDARY"s + '\0' + "!"}, {40, "FORTY"}};
        for (std::size_t r = 1; r <= records; ++r)
            EXPECT_EQ(back.substr(26 + (r - 1) * length, length),
                      written.count(r) ? padded(written[r], length) : empty(length))
                << "record " << r;
        ASSERT_EQ(open(15, "CD_", false), 0x02); // back out of the image
        EXPECT_EQ(statusline(false), ok);
        fs::remove(image);
    }
}

TEST_P(RelativeFiles, InImagesMadeByOtherToolsReadRecordByRecord)
{
    const std::size_t length = 77;
    std::vector<std::string> records;
    for (unsigned i = 0; i < 400; ++i) // 121 data sectors: a second side sector
        records.push_back(padded(std::string(1 + i % 70, static_cast<char>('A' + i % 26)), length));
    std::string all;
    for (const auto& r : records)
        all += r;
    for (const char* kind : {"d64", "d71", "d81"}) {
        SCOPED_TRACE(kind);
        const fs::path image = s.workpath("disk."s + kind);
        ASSERT_TRUE(blank(image));
        if (kind == "d81"s) {
            d64::image d = d64::readfile(image);
            ASSERT_TRUE(d64::addrel(d, "BOOK", static_cast<int>(length), all));
            d64::writefile(image, d);
        } else {
            const fs::path made = s.dirs().root / "book.r00";
            std::ofstream(made, std::ios::binary) << d64::pc64rel("BOOK", static_cast<int>(length), all);
            ASSERT_EQ(std::system(("cbmconvert -p -" + std::string(kind == "d71"s ? "D7" : "D4") + " '" +
                                   image.string() + "' '" + made.string() + "' >/dev/null 2>&1")
                                      .c_str()),
                      0);
        }
        ASSERT_EQ(open(2, "/DISK/:BOOK", false), 0x00);
        EXPECT_EQ(statusline(false), ok);
        for (std::size_t i = records.size(); i-- > 0;) {
            position(2, static_cast<unsigned>(i + 1));
            ASSERT_EQ(get(2).first, delivered(records[i])) << "record " << i + 1;
        }
        position(2, 401);
        EXPECT_EQ(statusline(false), notpresent);
        ASSERT_TRUE(close(2, false));
        fs::remove(image);
    }
}

TEST_P(RelativeFiles, InAFullImageFileTooLargeWithTheImageAsItWas)
{
    const fs::path image = s.workpath("disk.d64");
    ASSERT_TRUE(blank(image));
    ASSERT_EQ(open(2, "/DISK/:BIG,L,"s + '\xFE', false), 0x04);
    position(2, 658); // 658 data sectors and 6 side sectors fill the 664 blocks
    put(2, "LAST");
    d64::image full = d64::readfile(image);
    EXPECT_EQ(d64::blocksfree(full), 0);
    position(2, 659);
    auto w = write(2, "ONE TOO MANY", false);
    ASSERT_TRUE(w && w->ack == 0x00);
    EXPECT_EQ(w->status, 0x02);
    EXPECT_EQ(statusline(false), toolarge);
    EXPECT_TRUE(d64::readfile(image) == full);
    position(2, 658);
    EXPECT_EQ(get(2).first, "LAST");
    ASSERT_TRUE(close(2, false));
    auto faults = d64::check(d64::readfile(image));
    EXPECT_TRUE(faults.empty()) << d64::joined(faults);
}

} // namespace e2erequests

namespace e2erequests {

// A relative file made with ",L," and never closed, the program killed (SIGKILL) after each of a
// set of answered writes: started again, the image is sound as it stands, every answered record
// reads back through P, V keeps the file and changes nothing, and cbmconvert unpacks the records.
TEST_P(RelativeFiles, InImagesAKillAfterAnAnsweredWriteKeepsTheFile)
{
    const std::size_t length = 30;
    struct step {
        unsigned record;
        std::string data;
    };
    const std::vector<step> steps = {
        {1, "ALICE"}, {9, "ACROSS THE SECTOR BOUNDARY"}, {40, "FORTY"}, {2, "BOB"}}; // 40: an extension
    for (const char* kind : {"d64", "d71", "d81"}) {
        const fs::path image = s.workpath("disk."s + kind);
        for (std::size_t cutafter = 0; cutafter <= steps.size(); ++cutafter) {
            SCOPED_TRACE(std::string(kind) + ", killed after " + std::to_string(cutafter) + " records");
            ASSERT_TRUE(blank(image));
            {
                // The program that is killed; the one of the test serves the image after it.
                auto cut = startwith({});
                ASSERT_TRUE(cut);
                fs::copy_file(image, cut->workpath(image.filename().string()));
                ASSERT_EQ(open(2, "/DISK/:ADDRS,L,"s + static_cast<char>(length), false, cut.get()), 0x04);
                for (std::size_t i = 0; i < cutafter; ++i) {
                    const unsigned r = steps[i].record;
                    ASSERT_EQ(open(15, "", false, cut.get()), 0x02);
                    auto p = write(15, "P"s + '\x62' + static_cast<char>(r & 0xFF) + static_cast<char>(r >> 8) + '\x01',
                                   false, cut.get());
                    ASSERT_TRUE(p && p->status == 0x00);
                    auto w = write(2, steps[i].data, false, cut.get());
                    ASSERT_TRUE(w && w->ack == 0x00 && w->status == 0x00) << "record " << r;
                }
                EXPECT_EQ(cut->stop(SIGKILL), 128 + SIGKILL);
                fs::copy_file(cut->workpath(image.filename().string()), image, fs::copy_options::overwrite_existing);
            }

            const d64::image cut = d64::readfile(image);
            EXPECT_EQ(d64::joined(d64::check(cut)), "") << "the image as the kill left it";
            ASSERT_EQ(open(2, "/DISK/:ADDRS", false), 0x00) << statusline(false);
            for (std::size_t i = 0; i < cutafter; ++i) {
                position(2, steps[i].record);
                EXPECT_EQ(get(2).first, steps[i].data) << "record " << steps[i].record;
            }
            ASSERT_TRUE(close(2, false));
            ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
            ASSERT_EQ(open(15, "V", false), 0x02);
            EXPECT_EQ(statusline(false), ok);
            const d64::image after = d64::readfile(image);
            EXPECT_TRUE(after == cut) << "V changed the disk";
            auto entries = d64::entries(after);
            ASSERT_EQ(entries.size(), 1u) << "V kept the file";
            EXPECT_EQ(entries[0].type, 0x84);

            std::map<std::string, std::string> pc64 = d64::unpack(image, "-P -d");
            ASSERT_EQ(pc64.size(), 1u);
            const std::string& back = pc64.begin()->second;
            ASSERT_GE(back.size(), 26u);
            EXPECT_EQ(static_cast<unsigned char>(back[25]), length);
            for (std::size_t i = 0; i < cutafter; ++i) {
                std::size_t at = 26 + (steps[i].record - 1) * length;
                ASSERT_GE(back.size(), at + length);
                EXPECT_EQ(back.substr(at, length), padded(steps[i].data, length)) << "record " << steps[i].record;
            }
            ASSERT_EQ(open(15, "CD_", false), 0x02);
        }
        fs::remove(image);
    }
}

} // namespace e2erequests
