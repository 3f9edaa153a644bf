// Host directories as PC collections hold them, end to end over the real programs: PC64 files
// made by cbmconvert from a cc1541 image list and load as the image does and read back through
// cbmconvert after the drive wrote them; names that would list alike get names of their own,
// each reaching its entry; listings and first matches follow one order, ignoring case.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "client/listing.h"
#include "client/requests.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000";
const std::string notfound = "62, FILE NOT FOUND,000,000,000";

std::string data(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 151 + seed * 11 + i / 253) & 0xFF);
    return d;
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A PC64 file as the format describes it: the signature, the name 0-padded, the record length.
std::string pc64(const std::string& name, const std::string& content, unsigned char recordlength = 0)
{
    std::string header = std::string("C64File") + '\0' + name + std::string(16 - name.size(), '\0') + '\0' +
                         static_cast<char>(recordlength);
    return header + content;
}

// A directory line as "BLOCKS "NAME" TYPE", the unshifted letters in upper case.
std::string line(unsigned blocks, std::string name, std::string type)
{
    for (auto* text : {&name, &type})
        for (char& c : *text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::to_string(blocks) + " \"" + name + "\" " + type;
}

// cc1541's own listing of an image, its file lines only, in sorted order.
std::vector<std::string> judgelines(const fs::path& image)
{
    std::vector<std::string> lines;
    for (auto& f : d64::listing(image)) {
        std::erase_if(f.type, [](char c) { return c == '*' || c == '<'; });
        lines.push_back(line(static_cast<unsigned>(f.blocks), f.name, f.type));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The file lines of a BASIC listing in the same form, in the listing's order; ".." left out.
std::vector<std::string> listedlines(const std::string& listing)
{
    std::vector<std::string> lines;
    auto program = client::decodebasic(bytes(listing.begin(), listing.end()));
    if (!program || program->lines.size() < 2)
        return lines;
    for (std::size_t i = 1; i + 1 < program->lines.size(); ++i) {
        const std::string& text = program->lines[i].text;
        auto open = text.find('"'), close = text.find('"', open + 1);
        std::string type = text.substr(close + 1);
        std::erase_if(type, [](char c) { return c == ' ' || c == '*' || c == '<'; });
        std::string name = text.substr(open + 1, close - open - 1);
        if (name != "..")
            lines.push_back(line(program->lines[i].number, name, type));
    }
    return lines;
}

// The raw listing's entries as (name field up to its end, type field), in the listing's order;
// the server's own log file left out.
std::vector<std::pair<std::string, std::string>> rawnames(const std::string& raw)
{
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t at = 1 + 32; at + 32 <= raw.size(); at += 32) {
        std::string name = raw.substr(at, 16), type = raw.substr(at + 25, 3);
        names.emplace_back(name.substr(0, name.find('\0')), type.substr(0, type.find('\0')));
        if (names.back() == std::pair<std::string, std::string>{"FENNELD", "LOG"})
            names.pop_back();
    }
    return names;
}

} // namespace

TEST_P(RequestsE2E, PC64FolderListsAndLoadsAsItsImage)
{
    const std::vector<d64::file> files = {
        {"pacman", "PRG", data(5000, 1)},
        {"averyverylongname", "PRG", data(2550, 2)}, // 11 sectors of a disk, though 10 host blocks
        {"notes", "SEQ", "SOME NOTES\r"},
        {"user", "USR", data(300, 3)},
    };
    const fs::path image = s.dirs().root / "source.d64";
    ASSERT_TRUE(d64::make(image, files));
    fs::create_directories(s.workpath("pc"));
    ASSERT_EQ(shellstatus("cd '" + s.workpath("pc").string() + "' && cbmconvert -P -d '" + image.string() + "'"), 0);
    ASSERT_TRUE(fs::exists(s.workpath("pc/pacman.p00")));
    auto native = d64::unpack(image);
    ASSERT_EQ(native.size(), files.size());

    // "$" lists what cc1541 lists of the image: names, types and block counts.
    const std::vector<std::string> want = judgelines(image);
    ASSERT_EQ(want.size(), files.size());
    ASSERT_EQ(open(0, "$PC/", false), 0x00);
    std::vector<std::string> got = listedlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    // Every LOAD gives the bytes cbmconvert unpacks natively, by name and by pattern.
    for (const auto& [hostname, content] : native) {
        std::string name = hostname.substr(0, hostname.find('.'));
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& spec : {"/PC/:" + name, "/PC/:" + name.substr(0, 3) + "*"}) {
            SCOPED_TRACE(spec);
            ASSERT_EQ(open(0, spec, true), 0x00);
            EXPECT_TRUE(readall(0, 254, true) == content) << "the bytes after the header";
            ASSERT_TRUE(close(0, true));
        }
    }
    // The raw listing gives the header's name and the data's size.
    ASSERT_EQ(open(2, "$PC/", false), 0x00);
    std::string raw = readall(2, 254, false);
    ASSERT_TRUE(close(2, false));
    bool seen = false;
    for (std::size_t at = 33; at + 32 <= raw.size(); at += 32)
        if (raw.substr(at, 16) == "PACMAN" + std::string(10, '\0')) {
            seen = true;
            EXPECT_EQ(raw.substr(at + 25, 3), "PRG");
            EXPECT_EQ(static_cast<unsigned char>(raw[at + 16]) | static_cast<unsigned char>(raw[at + 17]) << 8, 5000);
        }
    EXPECT_TRUE(seen) << "PACMAN in the raw listing";

    // A copy reads the data without the header into a file of today's host form.
    ASSERT_EQ(open(15, "C/PC/:COPY=PACMAN", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_TRUE(slurp(s.workpath("pc/copy,prg")) == native.at("pacman.prg"));
}

TEST_P(RequestsE2E, PC64HeadersThatCountAndThatDoNot)
{
    struct row {
        const char* host;
        std::string content;
        std::string listed; // the line, or "" when it must not be listed as such
        std::string loaded; // what LOAD of the listed name gives
        const char* name;
    };
    const std::string records = data(600, 4);
    const row rows[] = {
        // Its 3 sectors of records and the side sector that lists them.
        {"rel.r00", pc64("RECORDS", records, 25), line(4, "RECORDS", "REL"), records, "RECORDS"},
        {"upper.P07", pc64("UP", "UPPER"), line(1, "UP", "PRG"), "UPPER", "UP"},
        {"padded.u00", "C64File" + std::string(1, '\0') + "PADDED" + std::string(10, '\xA0') + std::string(2, '\0') + "USER",
         line(1, "PADDED", "USR"), "USER", "PADDED"},
        // No header: plain host files of the type their extension gives.
        {"fake.p00", "NOT A HEADER AT ALL", line(1, "FAKE", "P00"), "NOT A HEADER AT ALL", "FAKE"},
        {"short.s00", std::string("C64File") + '\0' + "SHORT", line(1, "SHORT", "S00"), std::string("C64File") + '\0' + "SHORT",
         "SHORT"},
        {"other.p0x", pc64("NOPE", "X"), line(1, "OTHER", "P0X"), pc64("NOPE", "X"), "OTHER"},
    };
    for (const auto& r : rows)
        build(s, {{r.host, 'f', r.content}});
    build(s, {{"dir.p00", 'd', ""}});
    ASSERT_EQ(open(0, "$", false), 0x00);
    std::vector<std::string> got = listedlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_NE(std::find(got.begin(), got.end(), r.listed), got.end());
        ASSERT_EQ(open(0, r.name, false), 0x00);
        EXPECT_EQ(readall(0, 254, false), r.loaded);
        ASSERT_TRUE(close(0, false));
    }
    EXPECT_NE(std::find(got.begin(), got.end(), line(0, "DIR.P00", "DIR")), got.end()) << "a directory stays one";
}

TEST_P(RequestsE2E, PC64FilesWrittenByTheDriveReadBackThroughCbmconvert)
{
    const fs::path image = s.dirs().root / "source.d64";
    ASSERT_TRUE(d64::make(image, {{"pacman", "PRG", data(5000, 5)}, {"notes", "SEQ", "NOTES\r"}}));
    ASSERT_EQ(shellstatus("cd '" + s.dirs().work.string() + "' && cbmconvert -P -d '" + image.string() + "'"), 0);
    const std::string header = slurp(s.workpath("pacman.p00")).substr(0, 26);

    // '@0:' replaces the data and keeps the header; R rewrites the header's name only.
    const std::string replaced = data(3000, 6);
    ASSERT_EQ(open(1, "@0:PACMAN", false), 0x04);
    for (std::size_t at = 0; at < replaced.size(); at += 1000)
        ASSERT_TRUE(write(1, replaced.substr(at, 1000), at % 2000 == 0));
    ASSERT_TRUE(close(1, false));
    EXPECT_EQ(statusline(false), ok);
    std::string now = slurp(s.workpath("pacman.p00"));
    EXPECT_EQ(now.substr(0, 26), header);
    EXPECT_TRUE(now.substr(26) == replaced);

    ASSERT_EQ(open(15, "R:LOG=NOTES", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_TRUE(fs::exists(s.workpath("notes.s00"))) << "the host name stays";
    ASSERT_EQ(open(0, "LOG", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "NOTES\r");
    EXPECT_EQ(open(0, "NOTES", false), 0x06);
    EXPECT_EQ(statusline(false), notfound);

    // A SAVE of a new file still makes today's host form.
    ASSERT_EQ(open(1, "FRESH", false), 0x04);
    ASSERT_TRUE(write(1, "FRESH", false));
    ASSERT_TRUE(close(1, false));
    EXPECT_EQ(slurp(s.workpath("fresh,prg")), "FRESH");

    // cbmconvert reads the two PC64 files back with their names and bytes.
    const fs::path back = s.dirs().root / "back.d64";
    ASSERT_EQ(shellstatus("cd '" + s.dirs().work.string() + "' && cbmconvert -p -D4 '" + back.string() + "' pacman.p00 notes.s00"), 0);
    auto files = d64::unpack(back);
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["pacman.prg"] == replaced);
    EXPECT_EQ(files["log.seq"], "NOTES\r");

    // S: removes the file.
    ASSERT_EQ(open(15, "S:LOG", false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_FALSE(fs::exists(s.workpath("notes.s00")));
    EXPECT_TRUE(fs::exists(s.workpath("pacman.p00")));
}

// Entries that would list under one name and type: the first in the listing's order keeps it,
// the later ones end in the left arrow (0x5F) and a number, one not taken by any other entry.
// Entries that would list alike each list under a marked name made from their own host name; a
// name read off one listing reaches the same file in the next, whatever came and went beside
// it, and never another one.
TEST_P(RequestsE2E, ClashingNamesListDistinctAndEachIsReachable)
{
    struct row {
        const char* host;
        std::string content;
        std::string plain; // the name it would list under alone, PETSCII
        bool alike;        // others list as plain too
    };
    const row rows[] = {
        {"averyverylongnameone.prg", "ONE", "AVERYVERYLONGNAM", true},
        {"averyverylongnamethree.prg", "THREE", "AVERYVERYLONGNAM", true},
        {"averyverylongnametwo.prg", "TWO", "AVERYVERYLONGNAM", true},
        {"averyverylongnamezzz.prg", "LAST", "AVERYVERYLONGNAM", true},
        {"game.prg", "GAME", "GAME", true},
        // A PC64 header's name equal to another file's.
        {"other.p00", pc64("GAME", "OTHER"), "GAME", true},
        {"plain.prg", "PLAIN", "PLAIN", false},
        // '=' and '_' both list as 0xA4.
        {"x=y.prg", "EQUALS", "X\xA4Y", true},
        {"x_y.prg", "UNDERSCORE", "X\xA4Y", true},
        // A header whose own name has the look of a mark: no mark may take it.
        {"zzz.p00", pc64("GAME\x5F" "1", "ZZZ"), "GAME\x5F" "1", false},
    };
    // Made in reverse, so that a host reading in the order of making does not give the order.
    for (auto r = std::rbegin(rows); r != std::rend(rows); ++r)
        build(s, {{r->host, 'f', r->content}});
    build(s, {{"longdirectorynameB", 'd', ""}, {"longdirectorynameB/inside.prg", 'f', "B"},
              {"longdirectorynameA", 'd', ""}, {"longdirectorynameA/inside.prg", 'f', "A"}});

    auto rawlisting = [&] {
        EXPECT_EQ(open(2, "$", false), 0x00);
        std::string raw = readall(2, 254, false);
        EXPECT_TRUE(close(2, false));
        return rawnames(raw);
    };
    auto load = [&](const std::string& name) -> std::optional<std::string> {
        if (open(0, name, false) != 0x00)
            return std::nullopt;
        std::string got = readall(0, 254, false);
        EXPECT_TRUE(close(0, false));
        return got;
    };
    auto marked = [](const std::string& plain, const std::string& name) {
        std::size_t arrow = name.rfind('\x5F');
        if (arrow == std::string::npos || arrow + 1 == name.size() || name.size() > 16 || name.size() - arrow > 6)
            return false;
        return name.find_first_not_of("0123456789", arrow + 1) == std::string::npos &&
               name.compare(0, arrow, plain, 0, arrow) == 0;
    };

    // The first listing: each entry's name, found by what it LOADs.
    const auto first = rawlisting();
    EXPECT_EQ(first, rawlisting()) << "the same contents list the same every time";
    std::map<std::string, std::string> nameof; // host name -> listed name
    std::set<std::string> seen;
    for (const auto& [name, type] : first) {
        EXPECT_TRUE(seen.insert(name + "," + type).second) << "listed twice: " << name;
        if (type != "PRG")
            continue;
        auto got = load(name);
        ASSERT_TRUE(got) << "a listed name does not load: " << name;
        for (const auto& r : rows)
            if (r.content.ends_with(*got) && r.content.size() >= got->size() &&
                (r.content == *got || r.content.substr(26) == *got))
                nameof[r.host] = name;
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        ASSERT_TRUE(nameof.count(r.host)) << "not reached by any listed name";
        if (r.alike)
            EXPECT_TRUE(marked(r.plain, nameof[r.host])) << nameof[r.host];
        else
            EXPECT_EQ(nameof[r.host], r.plain);
    }
    // The plain names given up reach nothing, and are not made anew either.
    for (const char* given : {"AVERYVERYLONGNAM", "GAME", "X\xA4Y"}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(open(0, given, false), 0x06);
        EXPECT_EQ(statusline(false), notfound);
        EXPECT_EQ(open(1, given, false), 0x06);
        EXPECT_EQ(statusline(false), "63, FILE EXISTS,000,000,000");
    }
    EXPECT_FALSE(fs::exists(s.workpath("x\xA4y,prg")) || fs::exists(s.workpath("game,prg")));
    // Directories alike: each marked name enters its own.
    for (const auto& [name, type] : first)
        if (type == "DIR" && name != "." && name != "..") {
            SCOPED_TRACE(name);
            EXPECT_TRUE(marked("LONGDIRECTORYNAM", name));
            ASSERT_EQ(open(15, "CD:" + name, false), 0x02);
            EXPECT_EQ(statusline(false), ok);
            auto inside = load("INSIDE");
            ASSERT_EQ(open(15, "CD\x5F", false), 0x02);
            ASSERT_TRUE(inside);
            nameof["longdirectoryname" + *inside] = name;
        }
    ASSERT_TRUE(nameof.count("longdirectorynameA") && nameof.count("longdirectorynameB"));

    // Commands by the names of that one listing: each acts on its own file.
    ASSERT_EQ(open(15, "C:COPY=" + nameof["x_y.prg"], false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(slurp(s.workpath("copy.prg")), "UNDERSCORE");
    ASSERT_EQ(open(15, "R:RENAMED=" + nameof["averyverylongnametwo.prg"], false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_EQ(slurp(s.workpath("renamed.prg")), "TWO");
    ASSERT_EQ(open(15, "S:" + nameof["other.p00"], false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    EXPECT_FALSE(fs::exists(s.workpath("other.p00")));
    ASSERT_EQ(open(15, "S:" + nameof["averyverylongnameone.prg"], false), 0x02);
    EXPECT_EQ(statusline(false), ok);
    // And on the PC: one more alike, sorting first, and one of the family gone.
    build(s, {{"averyverylongname0.prg", 'f', "ZERO"}});
    fs::remove(s.workpath("averyverylongnamezzz.prg"));

    // Every name of the first listing whose file keeps its host name reaches that file; the
    // others reach nothing at all.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        auto got = load(nameof[r.host]);
        if (!fs::exists(s.workpath(r.host)))
            EXPECT_FALSE(got) << "reaches another file: " << (got ? *got : "");
        else {
            ASSERT_TRUE(got);
            EXPECT_TRUE(r.content.ends_with(*got) && !got->empty()) << *got;
        }
    }
    // The one left of its family lists plain again; its marked name still reaches it.
    const auto second = rawlisting();
    EXPECT_NE(std::find(second.begin(), second.end(), std::pair<std::string, std::string>{"GAME", "PRG"}), second.end())
        << "game.prg has nothing alike left";
    EXPECT_EQ(load(nameof["game.prg"]).value_or(""), "GAME");
    EXPECT_EQ(std::find(second.begin(), second.end(), std::pair<std::string, std::string>{"X\xA4Y", "PRG"}),
              second.end()) << "x=y.prg and x_y.prg are still alike";
    auto pair = std::find_if(second.begin(), second.end(), [&](const auto& e) { return e.first == nameof["x=y.prg"]; });
    EXPECT_NE(pair, second.end()) << "x=y.prg keeps its marked name";
    EXPECT_EQ(load(nameof["averyverylongnamethree.prg"]).value_or(""), "THREE");
    ASSERT_EQ(open(1, "@0:" + nameof["averyverylongnamethree.prg"], false), 0x04);
    ASSERT_TRUE(write(1, "NEW", false));
    ASSERT_TRUE(close(1, false));
    EXPECT_EQ(slurp(s.workpath("averyverylongnamethree.prg")), "NEW");
    EXPECT_EQ(slurp(s.workpath("averyverylongname0.prg")), "ZERO");
}

// One order on every host: "." and ".." first, then by name ignoring case, '_' after the
// letters as in the Windows file system; every first match is taken in it.
TEST_P(RequestsE2E, ListingOrderAndFirstMatchIgnoreCase)
{
    const tree inorder = {
        {"aa.prg", 'f', "AA"}, {"a_z.prg", 'f', "A_Z"}, {"B.prg", 'f', "B"}, {"c.prg", 'f', "C"},
        {"cdir", 'd', ""},     {"D.prg", 'f', "D"},     {"e.prg", 'f', "E"}, {"Ydir", 'd', ""},
    };
    for (auto e = inorder.rbegin(); e != inorder.rend(); ++e)
        build(s, {*e});
    // Hidden from the listing: "*" passes it by, its own name with the '.' reaches it.
    build(s, {{"cdir/in.prg", 'f', "IN"}, {".hidden.prg", 'f', "HIDDEN"}});

    ASSERT_EQ(open(3, "$", false), 0x00);
    const std::vector<std::pair<std::string, std::string>> want = {
        {".", "DIR"},   {"..", "DIR"},   {".HIDDEN", "PRG"}, {"AA", "PRG"},  {"A\xA4Z", "PRG"},   {"\xC2", "PRG"},
        {"C", "PRG"},   {"CDIR", "DIR"}, {"\xC4", "PRG"}, {"E", "PRG"}, {"\xD9" "DIR", "DIR"},
    };
    EXPECT_EQ(rawnames(readall(3, 254, false)), want);
    ASSERT_TRUE(close(3, false));
    ASSERT_EQ(open(0, "$", false), 0x00);
    std::vector<std::string> lines = listedlines(readall(0, 254, false));
    ASSERT_TRUE(close(0, false));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), line(1, "AA", "PRG")) << "the first line after \"..\"";

    struct step {
        const char* what;
        std::string command; // "" for a LOAD of "*"
        std::string loaded;  // what LOAD"*" gives afterwards
    };
    const step steps[] = {
        {"LOAD\"*\" loads the first entry of the listing", "", "AA"},
        {"S:* removes that one first", "S:*", "A_Z"},
        {"and then the next", "S:*", "B"},
        {"CD:*DIR takes the first directory whose name ends so", "CD:*DIR", "IN"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.what);
        if (!st.command.empty()) {
            ASSERT_EQ(open(15, st.command, false), 0x02);
            EXPECT_EQ(statusline(false), ok);
        }
        ASSERT_EQ(open(0, "*", false), 0x00);
        EXPECT_EQ(readall(0, 254, false), st.loaded);
        ASSERT_TRUE(close(0, false));
    }
    ASSERT_EQ(open(15, "CD\x5F", false), 0x02);
    ASSERT_EQ(open(0, ".HID*", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "HIDDEN");
    ASSERT_TRUE(close(0, false));
    EXPECT_TRUE(fs::exists(s.workpath(".hidden.prg"))) << "S:* passed it by";
    EXPECT_FALSE(fs::exists(s.workpath("aa.prg")));
    EXPECT_FALSE(fs::exists(s.workpath("a_z.prg")));
    EXPECT_TRUE(fs::exists(s.workpath("B.prg")));
}

} // namespace e2erequests
