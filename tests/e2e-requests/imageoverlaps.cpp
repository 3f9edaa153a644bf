// Channels that meet in one disk image, and a host that changes the image under an open SAVE,
// end to end over the real programs in a D64, a D71 and a D81 made by cc1541. After every
// request the tests' own checker must pass the image as strictly as after a clean run, and at
// the end every file whose SAVE was acknowledged and closed is loaded back, and unpacked by
// cbmconvert, with its bytes.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000", writefileopen = "60, WRITE FILE OPEN,000,000,000",
                  exists = "63, FILE EXISTS,000,000,000", full = "72, PARTITION FULL,000,000,000",
                  changed = "29, DISK ID MISMATCH,000,000,000";

std::string bytesof(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 173 + seed * 29 + i / 241) & 0xFF);
    return d;
}

// The disk every sequence starts from, and the blocks a sequence writes, by letter.
const std::vector<d64::file> startfiles = {{"keep", "PRG", bytesof(3000, 1)},
                                           {"old", "PRG", bytesof(900, 2)},
                                           {"other", "SEQ", bytesof(600, 3)}};
const std::map<char, std::string> blocks = {
    {'k', startfiles[0].content}, {'o', startfiles[1].content}, {'t', startfiles[2].content}, // as made
    {'a', bytesof(700, 4)},       {'b', bytesof(3000, 5)},        {'c', bytesof(40, 6)},
    {'d', bytesof(254, 7)},
};

std::string contentof(const std::string& letters)
{
    std::string out;
    for (char l : letters)
        out += blocks.at(l);
    return out;
}

struct kind {
    const char* host; // the image's host name; the drive reaches it as DISK
    bool validate;    // cc1541 -V judges only the 1541's images
};
const kind kinds[] = {{"disk.d64", true}, {"disk.d71", false}, {"disk.d81", false}};

// An image of the kind with the starting files, as the drive of its kind keeps it.
void makeimage(const fs::path& path)
{
    ASSERT_TRUE(d64::make(path, startfiles));
    if (path.extension() == ".d71") {
        d64::image d = d64::readfile(path);
        d64::to1571(d);
        d64::writefile(path, d);
    }
}

bool validated(const fs::path& path)
{
    fs::path copy = path.string() + ".v.d64"; // cc1541 may rewrite what it is given
    // -m: a replace has two entries of one name until it closes, which only a fast loader minds.
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    bool passed = std::system(("cc1541 -V -m -q '" + copy.string() + "' >/dev/null 2>&1").c_str()) == 0;
    fs::remove(copy);
    return passed;
}

// One request of a sequence. 'o' open (arg: the name), 'w' write (arg: block letters), 'r' read
// to the end (arg: the block letters it must deliver), 'c' close, 'x' a command on channel 15
// (arg: the command).
struct step {
    int channel;
    char op;
    std::string arg;
    int answer;       // the open's or the write's status byte; -1 for a close or a command
    std::string line; // the status line afterwards; "" where it is not looked at
};

struct sequence {
    const char* name;
    std::vector<step> steps;
    // The closed files afterwards, each with its content by block letters.
    std::map<std::string, std::string> files;
};

const std::map<std::string, std::string> unchanged = {{"KEEP", "k"}, {"OLD", "o"}, {"OTHER", "t"}};
std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::vector<std::pair<std::string, std::string>>& changes)
{
    for (const auto& [name, content] : changes) {
        if (content.empty())
            files.erase(name);
        else
            files[name] = content;
    }
    return files;
}

const std::vector<sequence> sequences = {
    {"scratch of the file being written, alone and with others",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {15, 'x', "S:NEW", -1, writefileopen},
      {15, 'x', "S:*", -1, writefileopen}, {1, 'w', "b", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "ab"}})},
    {"scratch of the file being replaced",
     {{1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {15, 'x', "S:OLD", -1, writefileopen},
      {15, 'x', "S:O*", -1, writefileopen}, {1, 'w', "c", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "ac"}})},
    {"scratch of another file while a replace is open",
     {{1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "b", 0x00, ""},
      {15, 'x', "S:OTHER", -1, "01, FILES SCRATCHED,001,000,000"}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "b"}, {"OTHER", ""}})},
    {"a second SAVE and a replace of the name being written",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "NEW,P,W", 0x06, writefileopen},
      {2, 'o', "@0:NEW,P,W", 0x06, writefileopen}, {1, 'w', "d", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "ad"}})},
    {"a second replace and a SAVE of the file being replaced",
     {{1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "@0:OLD,P,W", 0x06, writefileopen},
      {2, 'o', "OLD,P,W", 0x06, writefileopen}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "a"}})},
    {"two SAVEs, the later closed first",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "MORE,P,W", 0x04, ""}, {2, 'w', "b", 0x00, ""},
      {1, 'w', "c", 0x00, ""}, {2, 'c', "", -1, ""}, {1, 'w', "d", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "acd"}, {"MORE", "b"}})},
    {"two SAVEs, the earlier closed first",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "MORE,P,W", 0x04, ""}, {2, 'w', "b", 0x00, ""},
      {1, 'w', "c", 0x00, ""}, {1, 'c', "", -1, ""}, {2, 'w', "d", 0x00, ""}, {2, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "ac"}, {"MORE", "bd"}})},
    {"a SAVE while a replace is open",
     {{1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "b", 0x00, ""}, {2, 'o', "MORE,P,W", 0x04, ""}, {2, 'w', "b", 0x00, ""},
      {1, 'c', "", -1, ""}, {2, 'w', "a", 0x00, ""}, {2, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "b"}, {"MORE", "ba"}})},
    {"a replace while a SAVE is open",
     {{2, 'o', "MORE,P,W", 0x04, ""}, {2, 'w', "a", 0x00, ""}, {1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "b", 0x00, ""},
      {2, 'c', "", -1, ""}, {1, 'w', "c", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "bc"}, {"MORE", "a"}})},
    {"two replaces of different files",
     {{1, 'o', "@0:OLD", 0x04, ""}, {2, 'o', "@0:OTHER,S,W", 0x04, ""}, {2, 'w', "a", 0x00, ""},
      {1, 'w', "b", 0x00, ""}, {1, 'c', "", -1, ""}, {2, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "b"}, {"OTHER", "a"}})},
    {"renames of the files being written and replaced, and to their names",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "@0:OLD,P,W", 0x04, ""},
      {15, 'x', "R:MOVED=NEW", -1, writefileopen}, {15, 'x', "R:MOVED=OLD", -1, writefileopen},
      {15, 'x', "R:NEW=KEEP", -1, exists}, {15, 'x', "R:OLD=OTHER", -1, exists}, {2, 'w', "c", 0x00, ""},
      {2, 'c', "", -1, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "a"}, {"OLD", "c"}})},
    {"copies of the file being replaced and to the name being written",
     {{1, 'o', "@0:OLD", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "NEW,P,W", 0x04, ""},
      {15, 'x', "C:DUP=OLD", -1, ok}, {15, 'x', "C:NEW=KEEP", -1, exists}, {2, 'w', "d", 0x00, ""},
      {1, 'c', "", -1, ""}, {2, 'c', "", -1, ""}},
     with(unchanged, {{"OLD", "a"}, {"DUP", "o"}, {"NEW", "d"}})},
    {"loads of the files being written and replaced",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {2, 'o', "@0:OLD,P,W", 0x04, ""},
      {0, 'o', "NEW", 0x06, writefileopen}, {0, 'o', "OLD", 0x06, writefileopen}, {0, 'o', "N*", 0x06, writefileopen},
      {3, 'o', "OLD,P,R", 0x06, writefileopen}, {0, 'o', "KEEP", 0x00, ""}, {0, 'c', "", -1, ""},
      {2, 'w', "d", 0x00, ""}, {2, 'c', "", -1, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "a"}, {"OLD", "d"}})},
    {"N in another image leaves the SAVE going",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {15, 'x', "CD_", -1, ok}, {15, 'x', "CD:SECOND", -1, ok},
      {15, 'x', "N:BLANK", -1, ok}, {15, 'x', "CD_", -1, ok}, {15, 'x', "CD:DISK", -1, ok},
      {1, 'w', "b", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "ab"}})},
    {"a CD to another host directory leaves the SAVE going",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {15, 'x', "CD_", -1, ok}, {15, 'x', "MD:SUB", -1, ""},
      {15, 'x', "CD:SUB", -1, ok}, {1, 'w', "c", 0x00, ""}, {15, 'x', "CD_", -1, ok}, {15, 'x', "CD:DISK", -1, ok},
      {1, 'c', "", -1, ""}},
     with(unchanged, {{"NEW", "ac"}})},
    {"scratch, replace and rename of a file being read",
     {{2, 'o', "OLD,P,R", 0x00, ok}, {15, 'x', "S:OLD", -1, "01, FILES SCRATCHED,000,000,000"},
      {15, 'x', "S:O*", -1, "01, FILES SCRATCHED,001,000,000"}, {1, 'o', "@0:OLD", 0x06, writefileopen},
      {1, 'o', "NEW", 0x04, ""}, {1, 'w', "b", 0x00, ""}, {1, 'c', "", -1, ""}, {2, 'r', "o", -1, ""},
      {2, 'c', "", -1, ""}},
     with(unchanged, {{"OTHER", ""}, {"NEW", "b"}})},
    {"a replace by a file of another type",
     {{1, 'o', "@0:OTHER", 0x06, "64, FILE TYPE MISMATCH,000,000,000"}, {1, 'o', "@0:OTHER,S,W", 0x04, ""},
      {1, 'w', "c", 0x00, ""}, {1, 'c', "", -1, ""}},
     with(unchanged, {{"OTHER", "c"}})},
    {"N in the image closes the SAVE first",
     {{1, 'o', "NEW", 0x04, ""}, {1, 'w', "a", 0x00, ""}, {15, 'x', "N:BLANK", -1, ok},
      {1, 'w', "b", 0x02, ""}, {1, 'c', "", -1, ""}},
     {}},
};

} // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ImageOverlaps); // the nibble and serial suites leave it out

void ImageOverlaps::runsequences(int kindindex)
{
    const kind& k = kinds[kindindex];
    {
        const fs::path image = s.workpath(k.host), second = s.workpath("second.d64");
        for (const sequence& q : sequences) {
            SCOPED_TRACE(std::string(k.host) + ": " + q.name);
            for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
                fs::remove(s.workpath(other));
            makeimage(image);
            makeimage(second);
            ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
            ASSERT_EQ(statusline(false), ok);
            const std::size_t size = fs::file_size(image);
            auto sound = [&](const std::string& when) {
                for (const fs::path& p : {image, second}) {
                    d64::image d = d64::readfile(p);
                    EXPECT_EQ(d.size(), fs::file_size(p == image ? image : second)) << when;
                    EXPECT_EQ(d64::joined(d64::check(d)), "") << p.filename() << " " << when;
                }
                EXPECT_EQ(fs::file_size(image), size) << when;
            };
            for (std::size_t i = 0; i < q.steps.size(); ++i) {
                const step& st = q.steps[i];
                std::string when = "after step " + std::to_string(i + 1) + " (" + std::string(1, st.op) + " " +
                                   std::to_string(st.channel) + " " + st.arg + ")";
                if (st.op == 'o') {
                    EXPECT_EQ(open(st.channel, st.arg, i % 2 == 1), st.answer) << when;
                } else if (st.op == 'w') {
                    auto w = write(st.channel, contentof(st.arg), i % 2 == 0);
                    ASSERT_TRUE(w) << when;
                    // A channel that is not open refuses the header already.
                    EXPECT_EQ(w->ack != 0x00 ? w->ack : w->status.value_or(0xFF), st.answer) << when;
                } else if (st.op == 'r') {
                    EXPECT_TRUE(readall(st.channel, 254, false) == contentof(st.arg)) << when;
                } else if (st.op == 'c') {
                    EXPECT_TRUE(close(st.channel, false)) << when;
                } else {
                    EXPECT_EQ(open(15, st.arg, false), 0x02) << when;
                }
                if (!st.line.empty()) {
                    EXPECT_EQ(statusline(false), st.line) << when;
                }
                sound(when);
            }
            // Every closed file is the one expected, loaded with its bytes and unpacked by cbmconvert.
            d64::image d = d64::readfile(image);
            std::set<std::string> closed, expected;
            for (const auto& e : d64::entries(d)) {
                EXPECT_TRUE(e.closed()) << e.name << " left unclosed";
                closed.insert(e.name);
            }
            for (const auto& [name, letters] : q.files)
                expected.insert(name);
            EXPECT_EQ(closed, expected);
            auto unpacked = d64::unpack(image);
            for (const auto& [name, letters] : q.files) {
                SCOPED_TRACE(name);
                ASSERT_EQ(open(0, name, false), 0x00);
                EXPECT_TRUE(readall(0, 254, false) == contentof(letters)) << "loaded";
                ASSERT_TRUE(close(0, false));
                std::string lower = name;
                for (char& c : lower)
                    c = static_cast<char>(c - 'A' + 'a');
                std::string type = name == "OTHER" ? ".seq" : ".prg";
                EXPECT_TRUE(unpacked[lower + type] == contentof(letters)) << "as cbmconvert unpacks it";
            }
            if (k.validate) {
                EXPECT_TRUE(validated(image)) << "cc1541 -V";
            }
            ASSERT_EQ(open(15, "CD_", false), 0x02);
            ASSERT_EQ(statusline(false), ok);
        }
    }
}

// The host changes the image while a SAVE into it is open: the next block and the close are
// refused with 29 and write nothing, into the file at the image's name or into the one that
// stood there before; whatever stands at the name now is as the host left it. The same when
// another program changed the SAVE's entry in the image itself.
TEST_P(ImageOverlaps, HostChangesTheImageUnderASave)
{
    struct change {
        const char* name;
        void (*act)(const fs::path& image, const fs::path& aside);
    };
    const change changes[] = {
        {"truncated", [](const fs::path& image, const fs::path&) { fs::resize_file(image, fs::file_size(image) / 2); }},
        {"deleted", [](const fs::path& image, const fs::path&) { fs::remove(image); }},
        {"renamed away", [](const fs::path& image, const fs::path& aside) { fs::rename(image, aside); }},
        {"replaced by a copy of itself",
         [](const fs::path& image, const fs::path& aside) {
             fs::copy_file(image, aside);
             fs::rename(aside, image);
         }},
        {"replaced by a directory",
         [](const fs::path& image, const fs::path&) {
             fs::remove(image);
             fs::create_directory(image);
         }},
        {"its entry scratched by another program",
         [](const fs::path& image, const fs::path&) {
             d64::image d = d64::readfile(image);
             const std::uint8_t name[] = {'N', 'E', 'W', 0xA0};
             auto at = std::search(d.begin(), d.end(), std::begin(name), std::end(name));
             ASSERT_NE(at, d.end());
             *(at - 3) = 0x00; // the type byte, three before the name
             d64::writefile(image, d); // in place: the same file, the same size
         }},
    };
    for (const kind& k : kinds) {
        const fs::path image = s.workpath(k.host), aside = s.workpath(std::string("moved") + fs::path(k.host).extension().string());
        for (const change& c : changes) {
            SCOPED_TRACE(std::string(k.host) + " " + c.name);
            for (const char* other : {"disk.d64", "disk.d71", "disk.d81"}) // one image answers to DISK
                fs::remove_all(s.workpath(other));
            fs::remove(aside);
            makeimage(image);
            ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
            ASSERT_EQ(statusline(false), ok);
            ASSERT_EQ(open(1, "NEW", false), 0x04);
            auto w = write(1, contentof("a"), false);
            ASSERT_TRUE(w && w->status == 0x00);
            const d64::image acknowledged = d64::readfile(image);
            c.act(image, aside);
            const fs::path left = fs::exists(aside) ? aside : image;
            const d64::image standing = fs::is_regular_file(left) ? d64::readfile(left) : d64::image{};

            w = write(1, contentof("b"), true);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->status, 0x02) << "a block into an image that is not there any more";
            EXPECT_EQ(statusline(false), changed);
            EXPECT_TRUE(close(1, false));
            EXPECT_EQ(statusline(false), changed) << "the close wrote nothing either";
            EXPECT_TRUE(s.waitlog("changed on the host")) << s.log();

            if (fs::is_regular_file(left)) {
                EXPECT_TRUE(d64::readfile(left) == standing) << left.filename() << " was written";
            }
            if (fs::exists(aside)) {
                // The image moved away is as the acknowledged block left it: sound, NEW unclosed.
                EXPECT_TRUE(d64::readfile(aside) == acknowledged);
                EXPECT_EQ(d64::joined(d64::check(acknowledged)), "");
            }
            if (std::string(c.name) == "deleted") {
                EXPECT_FALSE(fs::exists(image)) << "nothing made at the name";
            } else if (std::string(c.name) == "replaced by a directory") {
                EXPECT_TRUE(fs::is_directory(image) && fs::is_empty(image));
            } else if (std::string(c.name) == "truncated") {
                EXPECT_EQ(fs::file_size(image), acknowledged.size() / 2) << "the image never changes size";
            }
            ASSERT_EQ(open(15, "CD_", false), 0x02);
            ASSERT_EQ(statusline(false), ok);
        }
    }
}

// The close of a SAVE is answered once the entry is closed and, for '@0:', the old file freed:
// the program killed the moment the answer arrives leaves the new file closed and whole and the
// image sound as after a clean run.
TEST_P(ImageOverlaps, ACloseAnsweredIsDone)
{
    for (const kind& k : kinds) {
        for (const char* name : {"NEW", "@0:OLD"}) {
            SCOPED_TRACE(std::string(k.host) + " " + name);
            auto server = startwith({});
            ASSERT_TRUE(server);
            const fs::path image = server->workpath(k.host);
            makeimage(image);
            ASSERT_EQ(open(15, "CD:DISK", false, server.get()), 0x02);
            ASSERT_EQ(open(1, name, false, server.get()), 0x04);
            auto w = write(1, contentof("bb"), false, server.get());
            ASSERT_TRUE(w && w->status == 0x00);
            ASSERT_TRUE(close(1, false, server.get()));
            server->stop(SIGKILL);
            d64::image d = d64::readfile(image);
            EXPECT_EQ(d64::joined(d64::check(d)), "") << "the old file freed, nothing left allocated";
            std::string saved = std::string(name) == "NEW" ? "NEW" : "OLD";
            int found = 0;
            for (const auto& e : d64::entries(d))
                if (e.name == saved) {
                    ++found;
                    EXPECT_TRUE(e.closed());
                    EXPECT_TRUE(d64::chaindata(d, e) == contentof("bb"));
                }
            EXPECT_EQ(found, 1);
        }
    }
}

// A SAVE refused with 72, for a full disk or a full directory when it opens, or for a block the
// disk has no room for as its last, leaves no entry: the disk is as it was, and a '@0:' SAVE
// leaves the file it would have replaced.
TEST_P(ImageOverlaps, ARefusedSaveLeavesNoEntry)
{
    struct layout {
        const char* host;
        int blocks, entries; // blocks free and entries of a blank disk
    };
    const layout layouts[] = {{"disk.d64", 664, 144}, {"disk.d71", 1328, 144}, {"disk.d81", 3160, 296}};
    for (const layout& l : layouts) {
        const fs::path image = s.workpath(l.host);
        struct disk {
            const char* name;
            std::vector<d64::file> files;
        };
        std::vector<d64::file> many;
        for (int i = 0; i < l.entries; ++i) {
            std::string name = "f";
            name += std::to_string(i);
            many.push_back({name, "PRG", "x"});
        }
        std::vector<d64::file> nearlyfull = {{"old", "PRG", bytesof(900, 2)},
                                             {"fill", "PRG", bytesof(254 * static_cast<std::size_t>(l.blocks - 4 - 5), 9)}};
        const disk disks[] = {
            {"full disk", {{"fill", "PRG", bytesof(254 * static_cast<std::size_t>(l.blocks), 8)}}},
            {"full directory", many},
            {"five blocks free", nearlyfull},
        };
        for (const disk& dk : disks) {
            struct save {
                const char* name;
                std::vector<std::string> blocks; // each written in turn; the last is refused
            };
            std::vector<save> saves = {{"NEW", {}}, {"@0:F1", {}}};
            if (std::string(dk.name) == "five blocks free")
                saves = {{"NEW", {bytesof(254 * 10, 1)}},
                         {"NEW", {bytesof(254 * 2, 2), bytesof(254 * 4, 3)}},
                         {"@0:OLD", {bytesof(254 * 3, 4), bytesof(254 * 9, 5)}}};
            for (const save& sv : saves) {
                SCOPED_TRACE(std::string(l.host) + ", " + dk.name + ", " + sv.name);
                for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
                    fs::remove(s.workpath(other));
                // -m: many short names collide in a hash that only a fast loader cares about.
                ASSERT_TRUE(d64::make(image, dk.files, "test disk", "-m"));
                if (fs::path(l.host).extension() == ".d71") {
                    d64::image d = d64::readfile(image);
                    d64::to1571(d);
                    d64::writefile(image, d);
                }
                const d64::image before = d64::readfile(image);
                ASSERT_EQ(d64::joined(d64::check(before)), "");
                ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
                ASSERT_EQ(statusline(false), ok);
                auto opened = open(1, sv.name, false);
                ASSERT_TRUE(opened);
                if (sv.blocks.empty()) {
                    EXPECT_EQ(*opened, 0x06);
                    EXPECT_EQ(statusline(false), full);
                    EXPECT_TRUE(d64::readfile(image) == before) << "the image changed";
                } else {
                    ASSERT_EQ(*opened, 0x04);
                    for (std::size_t i = 0; i < sv.blocks.size(); ++i) {
                        auto w = write(1, sv.blocks[i], false);
                        ASSERT_TRUE(w);
                        EXPECT_EQ(w->status, i + 1 == sv.blocks.size() ? 0x02 : 0x00) << "block " << i;
                    }
                    EXPECT_EQ(statusline(false), full);
                    EXPECT_TRUE(close(1, false));
                    d64::image after = d64::readfile(image);
                    EXPECT_EQ(d64::joined(d64::check(after)), "");
                    EXPECT_EQ(d64::blocksfree(after), d64::blocksfree(before));
                    std::vector<std::string> names, was;
                    for (const auto& e : d64::entries(before))
                        was.push_back(e.name);
                    for (const auto& e : d64::entries(after)) {
                        names.push_back(e.name);
                        if (e.name == "OLD") {
                            EXPECT_TRUE(e.closed() && d64::chaindata(after, e) == bytesof(900, 2)) << "OLD kept";
                        }
                    }
                    EXPECT_EQ(names, was);
                }
                ASSERT_EQ(open(15, "CD_", false), 0x02);
                ASSERT_EQ(statusline(false), ok);
            }
        }
    }
}

// The program killed while a SAVE is open, before its first block and after one: what is left
// is a disk that cc1541 -V and cbmconvert accept, the other files whole, the unclosed entry on
// a sector allocated to it.
TEST_P(ImageOverlaps, ACutSaveLeavesADiskTheToolsAccept)
{
    for (const kind& k : kinds) {
        for (const char* blocksbefore : {"", "a", "ab"}) {
            SCOPED_TRACE(std::string(k.host) + ", blocks written: \"" + blocksbefore + "\"");
            auto server = startwith({});
            ASSERT_TRUE(server);
            const fs::path image = server->workpath(k.host);
            makeimage(image);
            ASSERT_EQ(open(15, "CD:DISK", false, server.get()), 0x02);
            ASSERT_EQ(open(1, "NEW", false, server.get()), 0x04);
            for (char b : std::string(blocksbefore)) {
                auto w = write(1, contentof(std::string(1, b)), false, server.get());
                ASSERT_TRUE(w && w->status == 0x00);
            }
            server->stop(SIGKILL);
            d64::image d = d64::readfile(image);
            EXPECT_EQ(d64::joined(d64::check(d)), "");
            bool unclosed = false;
            for (const auto& e : d64::entries(d))
                if (e.name == "NEW") {
                    unclosed = !e.closed() && e.track != 0;
                    EXPECT_TRUE(d64::chaindata(d, e) == contentof(blocksbefore)) << "the acknowledged blocks";
                }
            EXPECT_TRUE(unclosed) << "an unclosed entry with its first sector";
            if (k.validate) {
                EXPECT_TRUE(validated(image)) << "cc1541 -V";
            }
            auto unpacked = d64::unpack(image);
            EXPECT_TRUE(unpacked["keep.prg"] == contentof("k"));
            EXPECT_TRUE(unpacked["old.prg"] == contentof("o"));
            EXPECT_TRUE(unpacked["other.seq"] == contentof("t"));
        }
    }
}

TEST_P(ImageOverlaps, ChannelsThatMeetInAD64) { runsequences(0); }
TEST_P(ImageOverlaps, ChannelsThatMeetInAD71) { runsequences(1); }
TEST_P(ImageOverlaps, ChannelsThatMeetInAD81) { runsequences(2); }

} // namespace e2erequests
