// V inside a disk image end to end: a SAVE cut off by SIGKILL of the real program leaves an
// unclosed entry and the sectors it had taken; V on a server started anew cleans the disk up so
// that the tests' strict checker, cc1541 -V and cbmconvert accept it, in every kind of image.
// While a SAVE into the image is open, V refuses and changes nothing.
#include <cstdlib>
#include <filesystem>

#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000";

std::string bytesof(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 173 + seed * 13 + i / 241) & 0xFF);
    return d;
}

const std::string first = bytesof(3000, 1), second = bytesof(600, 2);

// An image of the kind with FIRST and SECOND, as a 1571 keeps a D71's BAM; a 42-track D64 is
// a 35-track one with tracks 36-42 added, which its BAM does not cover.
bool makeimage(const fs::path& path, const std::string& options, std::size_t grow)
{
    if (!d64::make(path, {{"first", "PRG", first}, {"second", "SEQ", second}}, "validate", options))
        return false;
    d64::image d = d64::readfile(path);
    if (d64::geometryof(d.size())->f == d64::family::d71)
        d64::to1571(d);
    if (grow)
        d.resize(grow, 0);
    d64::writefile(path, d);
    return d64::joined(d64::check(d)) == "";
}

// The first sector of a file in the BAM marked free, as a damaged BAM may have it.
void freeone(d64::image& d, const std::string& name)
{
    const d64::geometry& g = *d64::geometryof(d.size());
    for (const auto& e : d64::entries(d))
        if (e.name == name) {
            d64::bamentry b = d64::bamof(g, d, e.track);
            auto* map = d.data() + (b.map - d.data());
            auto* count = d.data() + (b.count - d.data());
            map[e.sector / 8] = static_cast<std::uint8_t>(map[e.sector / 8] | 1u << (e.sector % 8));
            ++*count;
        }
}

bool acceptedbycc1541(const fs::path& path)
{
    return std::system(("cc1541 -V -q '" + path.string() + "' >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST_P(RequestsE2E, ValidateCleansUpAfterACutSave)
{
    struct kind {
        const char* host;
        const char* options;
        std::size_t grow;
        int blank;       // blocks free of the blank disk
        bool cc1541;     // cc1541 -V is a judge (it is wrong for D71 and takes no D81)
        bool cbmconvert; // cbmconvert reads the kind (not the 40- and 42-track D64s)
    };
    const kind kinds[] = {
        {"disk.d64", "", 0, 664, true, true},           {"speed.d64", "-4", 0, 664 + 85, true, false},
        {"dolphin.d64", "-5", 0, 664 + 85, true, false}, {"long.d64", "", 205312, 664, true, false},
        {"two.d71", "", 0, 1328, false, true},          {"big.d81", "", 0, 3160, false, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.host);
        const fs::path image = s.workpath(k.host);
        ASSERT_TRUE(makeimage(image, k.options, k.grow));
        const std::string dir = fs::path(k.host).stem().string();
        std::string upperdir = dir;
        for (char& c : upperdir)
            c = static_cast<char>(c - 'a' + 'A');

        // A SAVE of three acknowledged blocks and a replace of SECOND of one, then the program
        // killed.
        {
            auto cut = startwith({});
            ASSERT_TRUE(cut);
            fs::copy_file(image, cut->workpath(k.host));
            ASSERT_EQ(open(1, "/" + upperdir + "/:CUT", false, cut.get()), 0x04);
            for (unsigned b = 0; b < 3; ++b) {
                auto w = write(1, bytesof(254 * 2, 10 + b), false, cut.get());
                ASSERT_TRUE(w && w->status == 0x00);
            }
            ASSERT_EQ(open(2, "@/" + upperdir + "/:SECOND,S,W", false, cut.get()), 0x04);
            auto w = write(2, bytesof(300, 20), false, cut.get());
            ASSERT_TRUE(w && w->status == 0x00);
            EXPECT_EQ(cut->stop(SIGKILL), 128 + SIGKILL);
            fs::copy_file(cut->workpath(k.host), image, fs::copy_options::overwrite_existing);
        }
        d64::image d = d64::readfile(image);
        ASSERT_EQ(d64::entries(d).size(), 4u);
        ASSERT_FALSE(d64::entries(d)[2].closed()) << "the cut-off SAVE's entry";
        ASSERT_FALSE(d64::entries(d)[3].closed()) << "the cut-off replace's entry";
        EXPECT_EQ(d64::joined(d64::check(d, true)), "") << "what the cut left";
        const int held = k.blank - d64::entries(d)[0].blocks - d64::entries(d)[1].blocks - d64::blocksfree(d);
        ASSERT_GE(held, 4) << "the cut-off SAVE and replace hold their sectors";
        freeone(d, "FIRST");
        ASSERT_NE(d64::joined(d64::check(d)), "");
        d64::writefile(image, d);

        ASSERT_EQ(open(15, "CD:" + upperdir, false), 0x02);
        ASSERT_EQ(statusline(false), ok);
        ASSERT_EQ(open(15, "V", false), 0x02);
        EXPECT_EQ(statusline(false), ok);
        d64::image after = d64::readfile(image);
        EXPECT_EQ(after.size(), d.size()) << "the image keeps its size";
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        auto entries = d64::entries(after);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "FIRST");
        EXPECT_EQ(entries[1].name, "SECOND");
        EXPECT_EQ(d64::blocksfree(after), k.blank - entries[0].blocks - entries[1].blocks);
        EXPECT_TRUE(d64::chaindata(after, entries[0]) == first);
        EXPECT_EQ(d64::chaindata(after, entries[1]), second);
        if (k.cc1541) {
            EXPECT_TRUE(acceptedbycc1541(image));
        }
        if (k.cbmconvert) {
            auto files = d64::unpack(image);
            EXPECT_EQ(files.size(), 2u);
            EXPECT_TRUE(files["first.prg"] == first);
            EXPECT_EQ(files["second.seq"], second);
        }
        ASSERT_EQ(open(0, "FIRST", false), 0x00);
        EXPECT_TRUE(readall(0, 254, false) == first);
        ASSERT_TRUE(close(0, false));
        EXPECT_EQ(s.count("Open [15]: \"V\": Validate \"" + std::string(k.host) + "/\"\n"), 1) << s.log();

        // The rebuilt BAM serves the next SAVE, and a second V finds nothing to do.
        const std::string third = bytesof(254 * 7, 3);
        ASSERT_EQ(open(1, "THIRD", false), 0x04);
        ASSERT_TRUE(write(1, third, false));
        ASSERT_TRUE(close(1, false));
        const d64::image saved = d64::readfile(image);
        EXPECT_EQ(d64::joined(d64::check(saved)), "");
        ASSERT_EQ(open(15, "V", false), 0x02);
        EXPECT_EQ(statusline(false), ok);
        EXPECT_TRUE(d64::readfile(image) == saved) << "V changed a sound disk";
        EXPECT_TRUE(d64::chaindata(saved, d64::entries(saved).back()) == third);
        ASSERT_EQ(open(15, "CD_", false), 0x02);
        ASSERT_EQ(statusline(false), ok);
    }
    // In a host directory V only answers.
    ASSERT_EQ(open(15, "V", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
}

// While a SAVE into the image is open its sectors belong to no closed file: V refuses with 60
// and changes nothing, in that image only, also when the SAVE reached it by another path (from
// the directory above); after the close it validates, and the file is there.
TEST_P(RequestsE2E, ValidateRefusesWhileASaveIntoTheImageIsOpen)
{
    fs::create_directories(s.workpath("sub"));
    for (const char* host : {"disk.d64", "big.d81"}) {
        SCOPED_TRACE(host);
        const fs::path image = s.workpath("sub") / host, other = s.workpath("sub/other.d64");
        ASSERT_TRUE(makeimage(image, "", 0));
        ASSERT_TRUE(d64::make(other, {{"cut", "PRG", first, "-O"}}));
        const std::string dir = fs::path(host).stem().string() == "disk" ? "DISK" : "BIG";
        const std::string saved = bytesof(254 * 5 + 17, 4);

        // The SAVE reaches the image from the root, V from the directory that holds it: the
        // image is one host file by either path.
        ASSERT_EQ(open(1, "/SUB/" + dir + "/:OPEN", false), 0x04);
        auto w = write(1, saved.substr(0, 254 * 3), false);
        ASSERT_TRUE(w && w->status == 0x00);
        const d64::image during = d64::readfile(image);
        ASSERT_EQ(open(15, "CD:SUB", false), 0x02);
        for (const std::string& command : {"CD:" + dir, std::string("V")}) {
            ASSERT_EQ(open(15, command, false), 0x02);
        }
        EXPECT_EQ(statusline(false), "60, WRITE FILE OPEN,000,000,000");
        EXPECT_TRUE(d64::readfile(image) == during) << "V changed the image under the open SAVE";
        // Another image is not held by the SAVE: its unclosed entry goes.
        for (const std::string& command : {std::string("CD_"), std::string("CD:OTHER"), std::string("V")}) {
            ASSERT_EQ(open(15, command, false), 0x02);
            EXPECT_EQ(statusline(false), ok) << command;
        }
        EXPECT_TRUE(d64::entries(d64::readfile(other)).empty());
        EXPECT_EQ(d64::joined(d64::check(d64::readfile(other))), "");

        w = write(1, saved.substr(254 * 3), false);
        ASSERT_TRUE(w && w->status == 0x00);
        ASSERT_TRUE(close(1, false));
        for (const std::string& command :
             {std::string("CD_"), "CD:" + dir, std::string("V"), std::string("CD_"), std::string("CD_")}) {
            ASSERT_EQ(open(15, command, false), 0x02);
            EXPECT_EQ(statusline(false), ok) << command;
        }
        d64::image after = d64::readfile(image);
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        auto files = d64::unpack(image);
        EXPECT_TRUE(files["open.prg"] == saved);
        EXPECT_TRUE(files["first.prg"] == first);
        fs::remove(other);
    }
}

} // namespace e2erequests
