// Direct access end to end over the real programs, as a disk editor does it, in a D64, a D71
// and a D81 made by cc1541: a buffer opened with "#", the BAM's sector read into it with U1,
// a byte changed through B-P and a write, the sector written back with U2; the drive's memory
// written and read with binary commands; a sector allocated and freed. What the image must hold
// afterwards comes from the image file as the tests read it, never from the server.
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DirectAccessE2E); // the nibble and serial suites leave it out

std::string DirectAccessE2E::command(std::string_view text)
{
    client::session session{s.link(), false};
    client::bytes reply;
    EXPECT_EQ(client::writecommand(session, bytes(text.begin(), text.end()), reply), client::outcome::ok) << text;
    return e2erequests::text(reply);
}

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string ok = "00, OK,000,000,000\r";

std::string bytesof(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 151 + seed * 7 + i / 239) & 0xFF);
    return d;
}

const std::vector<d64::file> startfiles = {{"keep", "PRG", bytesof(2000, 1)}, {"other", "SEQ", bytesof(300, 2)}};

struct kind {
    const char* host;
    int headertrack, headersector; // where the disk name stands, and at which byte
    int nameat;
    int freetrack; // a track cc1541 leaves free
};
const kind kinds[] = {{"disk.d64", 18, 0, 0x90, 30}, {"disk.d71", 18, 0, 0x90, 60}, {"disk.d81", 40, 0, 0x04, 70}};

std::string sectorof(const d64::image& d, int track, int sector)
{
    const d64::geometry& g = *d64::geometryof(d.size());
    return {reinterpret_cast<const char*>(d64::at(g, d, track, sector)), 256};
}

// Bytes into the image at a sector and a byte in it, as the expected image of a test.
void place(d64::image& d, int track, int sector, std::size_t at, const std::string& bytes)
{
    const long start = d64::offset(*d64::geometryof(d.size()), track, sector);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d.at(static_cast<std::size_t>(start) + at + i) = static_cast<std::uint8_t>(bytes[i]);
}

bool validated(const fs::path& path)
{
    fs::path copy = path.string() + ".v.d64"; // cc1541 may rewrite what it is given
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    bool passed = std::system(("cc1541 -V -q '" + copy.string() + "' >/dev/null 2>&1").c_str()) == 0;
    fs::remove(copy);
    return passed;
}

} // namespace

TEST_P(DirectAccessE2E, ADiskEditorChangesTheDiskName)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.host);
        const fs::path image = s.workpath(k.host);
        for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
            fs::remove(s.workpath(other));
        ASSERT_TRUE(d64::make(image, startfiles));
        d64::image d = d64::readfile(image);
        if (image.extension() == ".d71") {
            d64::to1571(d);
            d64::writefile(image, d);
        }
        ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
        ASSERT_EQ(statusline(false) + "\r", ok);

        // OPEN 2,8,2,"#": the first byte read is the buffer's number.
        ASSERT_EQ(open(2, "#", true), 0x00);
        auto number = read(2, 1, false);
        ASSERT_TRUE(number && number->data.size() == 1);
        const int buffer = number->data[0];
        ASSERT_GE(buffer, 0);
        ASSERT_LE(buffer, 4);
        ASSERT_TRUE(d64::readfile(image) == d) << "opening a buffer changed the disk";

        ASSERT_EQ(open(15, "", false), 0x02);
        const std::string at = " " + std::to_string(k.headertrack) + " " + std::to_string(k.headersector);
        EXPECT_EQ(command("U1 2 0" + at), ok);
        EXPECT_EQ(readall(2, 100, true), sectorof(d, k.headertrack, k.headersector));
        EXPECT_EQ(command("B-P 2 " + std::to_string(k.nameat)), ok);
        auto w = write(2, "EDITED\xA0\xA0", false);
        ASSERT_TRUE(w && w->ack == 0x00 && w->status == 0x00);
        EXPECT_EQ(command("U2:2,0," + std::to_string(k.headertrack) + "," + std::to_string(k.headersector)), ok);

        d64::image expected = d;
        const d64::geometry& g = *d64::geometryof(d.size());
        place(expected, k.headertrack, k.headersector, static_cast<std::size_t>(k.nameat), "EDITED\xA0\xA0");
        d64::image after = d64::readfile(image);
        EXPECT_TRUE(after == expected) << "U2 wrote more or less than the changed bytes";
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        if (g.f == d64::family::d64) {
            EXPECT_TRUE(validated(image)) << "cc1541 -V";
        }
        auto unpacked = d64::unpack(image);
        EXPECT_TRUE(unpacked["keep.prg"] == startfiles[0].content) << "cbmconvert";
        EXPECT_TRUE(unpacked["other.seq"] == startfiles[1].content) << "cbmconvert";

        // The buffer is drive memory: M-R reads the sector's bytes there, M-W changes them
        // (0x00 among them), and U2 writes what M-W stored into a free sector.
        const unsigned address = 0x0300 + 256 * static_cast<unsigned>(buffer);
        const std::string low(1, static_cast<char>(address & 0xFF)), high(1, static_cast<char>(address >> 8));
        EXPECT_EQ(command("M-R" + low + high + "\x20"), sectorof(expected, k.headertrack, k.headersector).substr(0, 32));
        EXPECT_EQ(readall(15, 255, false), ok) << "the status line after the bytes";
        const std::string stored = "\x00\x01\x00\x0D\xFF"s;
        EXPECT_EQ(command("M-W" + low + high + "\x05" + stored), ok);
        EXPECT_EQ(command("M-R" + low + high + "\x05"), stored);
        const std::string free = " " + std::to_string(k.freetrack) + " 7";
        ASSERT_TRUE(d64::isfree(g, after, k.freetrack, 7));
        EXPECT_EQ(command("U2 2 0" + free), ok);
        std::string sector = sectorof(expected, k.headertrack, k.headersector);
        sector.replace(0, 5, stored);
        place(expected, k.freetrack, 7, 0, sector);
        EXPECT_TRUE(d64::readfile(image) == expected) << "M-W then U2";

        // That sector taken in the BAM, given back, and the disk as it was.
        EXPECT_EQ(command("B-A 0" + free), ok);
        after = d64::readfile(image);
        EXPECT_FALSE(d64::isfree(g, after, k.freetrack, 7));
        EXPECT_EQ(d64::joined(d64::check(after, true)), "");
        EXPECT_EQ(command("B-A 0" + free), "65, NO BLOCK,0" + std::to_string(k.freetrack) + ",008,000\r");
        EXPECT_EQ(command("B-F 0" + free), ok);
        EXPECT_TRUE(d64::readfile(image) == expected) << "B-F";

        EXPECT_EQ(command("M-E\x00\x05"s), "31, UNKNOWN COMMAND,000,000,000\r");
        ASSERT_TRUE(close(15, false));
        ASSERT_TRUE(close(2, false));
        EXPECT_TRUE(d64::readfile(image) == expected) << "closing the buffer changed the disk";
        ASSERT_EQ(open(15, "CD_", false), 0x02);
        ASSERT_EQ(statusline(false) + "\r", ok);
    }
    EXPECT_TRUE(s.waitlog("Block write [2] 40/0\n"));
    EXPECT_TRUE(s.waitlog("Memory execute 0500, not run: 31, UNKNOWN COMMAND,000,000,000\n", 3));
}

} // namespace e2erequests
