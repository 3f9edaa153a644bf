// Names between the Commodore and the host, end to end over the real programs: every byte a
// name can hold goes into a host name by one reversible rule and lists and loads back exactly as
// typed, never reaching another folder; host names the drive did not write list by their
// characters, and names that would list alike list under marked names of their own.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e-requests/suite.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000";
const std::string notfound = "62, FILE NOT FOUND,000,000,000";
const std::string exists = "63, FILE EXISTS,000,000,000";
const std::string syntaxerror = "33, SYNTAX ERROR,000,000,000";
constexpr char arrow = 0x5F;

bool foldscase(const e2e::target& t) { return t.name.rfind("wine", 0) == 0; }

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// Every path under a folder, relative to it.
std::set<std::string> pathsunder(const fs::path& top)
{
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(top))
        paths.insert(fs::relative(e.path(), top).string());
    return paths;
}

// The paths under a folder that were not there before.
std::set<std::string> madesince(const fs::path& top, const std::set<std::string>& earlier)
{
    std::set<std::string> made;
    for (const auto& p : pathsunder(top))
        if (!earlier.count(p))
            made.insert(p);
    return made;
}

// Every file of a folder (not below it) and its bytes, the server's log left out.
std::map<std::string, std::string> filesof(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() != "fenneld.log")
            files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// The files whose bytes differ from the expected ones (or that are missing or more), by name.
std::string changed(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want)
{
    std::string names;
    for (const auto& [name, data] : want)
        if (!got.count(name) || got.at(name) != data)
            names += " " + name + (got.count(name) ? "" : " (missing)");
    for (const auto& e : got)
        if (!want.count(e.first))
            names += " " + e.first + " (more)";
    return names;
}

// The raw listing's entries (name field up to its end, type field) in its order; ".", ".." and
// the server's own log left out.
std::vector<std::pair<std::string, std::string>> rawentries(const std::string& raw)
{
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t at = 1 + 32; at + 32 <= raw.size(); at += 32) {
        std::string name = raw.substr(at, 16), type = raw.substr(at + 25, 3);
        name = name.substr(0, name.find('\0'));
        type = type.substr(0, type.find('\0'));
        if (name != "." && name != ".." && !(name == "FENNELD" && type == "LOG"))
            entries.emplace_back(name, type);
    }
    return entries;
}

// The host form of a typed byte, by the rule itself: the byte's own character where that is
// printable ASCII that no host reserves and lists back as the byte (the letters both ways round,
// '_' for 0xA4, and '{' and '[' for 0x5B and 0xDB, which the listing's table moves with the
// letters), else '%' and its two hex digits; a '.' that would start the host name too.
std::string hostform(unsigned char b, bool first)
{
    std::string literal;
    if (b >= 0x41 && b <= 0x5A)
        literal = static_cast<char>(b + 0x20);
    else if (b >= 0xC1 && b <= 0xDA)
        literal = static_cast<char>(b - 0x80);
    else if (b == 0xA4)
        literal = "_";
    else if (b == 0x5B)
        literal = "{";
    else if (b == 0xDB)
        literal = "[";
    else if (b && std::string_view(" !#$&'()+-.0123456789;=@]^`}~").find(static_cast<char>(b)) != std::string_view::npos)
        literal = static_cast<char>(b);
    if (!literal.empty() && !(first && b == '.'))
        return literal;
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", b);
    return escaped;
}

// A SAVE's host name: the name's host form and ",prg", after which no name byte ends it.
std::string savedas(const std::string& typed)
{
    std::string host;
    for (std::size_t i = 0; i < typed.size(); ++i)
        host += hostform(static_cast<unsigned char>(typed[i]), i == 0);
    return host + ",prg";
}

std::string folded(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The marked name of an entry of a family listed alike as plain: the plain name cut to leave
// room for the arrow and a number 1..99999 without leading zeros.
bool markedfrom(const std::string& listed, const std::string& plain)
{
    std::size_t at = listed.rfind(arrow);
    if (at == std::string::npos || listed.size() > 16)
        return false;
    std::string digits = listed.substr(at + 1);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return listed.substr(0, at) == plain.substr(0, std::min(plain.size(), 16 - 1 - digits.size()));
}

} // namespace

// A SAVE of every byte a name can hold: all but 0x00 (it ends the name), ',' (the type), ':'
// and '/' (the path), and '*' '?' '=', refused; '$' never first (a listing). Each makes exactly
// one file, in the folder served, under the rule's host name; each lists and loads as typed.
TEST_P(RequestsE2E, EveryByteANameHoldsSavesListsAndLoadsAsTyped)
{
    struct row {
        std::string typed;
        std::string host;
    };
    std::vector<row> rows = {
        {"A\x5C" "B", "a%5Cb,prg"},                    // the pound sign, the Windows separator
        {".X.", "%2Ex.,prg"},                          // a leading '.' hides a host name
        {" \xA4\x5F ", " _%5F ,prg"},                  // 0xA4 and the left arrow; spaces inside
        {"\xC1\x61\xA0\x0D", "A%61%A0%0D,prg"},        // shifted A, the graphic 0x61, shift-space, CR
        {"50%\x22", "50%25%22,prg"},                   // the escape's own character and a quote
        {"@GAME", "@game,prg"},                        // '@' without ':' is a plain character
    };
    // The rest in names of a few bytes each, taken from the top down with a stride, so that no
    // name starts with '$' and none is another's twin but for the case of its letters.
    std::string all;
    for (int b = 255; b >= 1; --b)
        if (std::string_view(",:/*?=").find(static_cast<char>(b)) == std::string_view::npos)
            all += static_cast<char>(b);
    const std::size_t names = 36;
    for (std::size_t i = 0; i < names; ++i) {
        std::string typed;
        for (std::size_t at = i; at < all.size(); at += names)
            typed += all[at];
        rows.push_back({typed, savedas(typed)});
    }
    std::set<std::string> foldednames;
    for (const auto& r : rows)
        ASSERT_TRUE(foldednames.insert(folded(r.host)).second) << "the test's names differ but for case: " << r.host;

    // The bytes the drive reads as syntax in a new name: refused before anything is made.
    const std::set<std::string> before = pathsunder(s.dirs().root);
    for (const char* refused : {"A*B", "A?B", "A=B"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(open(1, refused, false), 0x06);
        EXPECT_EQ(statusline(false), syntaxerror);
    }
    EXPECT_EQ(pathsunder(s.dirs().root), before);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.host);
        const std::set<std::string> earlier = pathsunder(s.dirs().root);
        ASSERT_EQ(open(1, r.typed, i % 2 == 1), 0x04) << statusline(false);
        ASSERT_TRUE(write(1, "\x01\x08" + r.typed, i % 2 == 0));
        ASSERT_TRUE(close(1, false));
        EXPECT_EQ(statusline(false), ok);
        EXPECT_EQ(madesince(s.dirs().root, earlier), std::set<std::string>{(fs::path("work") / r.host).string()})
            << "one new file, in the folder served";
    }

    ASSERT_EQ(open(2, "$", false), 0x00);
    const std::string raw = readall(2, 254, false);
    ASSERT_TRUE(close(2, false));
    ASSERT_EQ(open(0, "$", true), 0x00);
    const std::string basic = readall(0, 254, true);
    ASSERT_TRUE(close(0, true));
    const auto listed = rawentries(raw);
    EXPECT_EQ(listed.size(), rows.size());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), std::pair<std::string, std::string>{r.typed, "PRG"}), 1);
        EXPECT_NE(basic.find('"' + r.typed + '"'), std::string::npos) << "in the BASIC listing";
        ASSERT_EQ(open(0, r.typed, false), 0x00) << statusline(false);
        EXPECT_EQ(readall(0, 254, false), "\x01\x08" + r.typed);
        ASSERT_TRUE(close(0, false));
    }
}

// A name holding the host's separators or "..": only the new file of the folder served is
// written, never one in a folder beside it or above it.
TEST_P(RequestsE2E, EscapedNamesNeverReachAnotherFolder)
{
    build(s, {{"a", 'd', ""}, {"a/b,prg", 'f', "INSIDE"}});
    put(s.dirs().root / "x,prg", "PARENT");
    struct row {
        const char* opened;
        const char* host;
        const char* loaded;
    };
    const row rows[] = {
        {"@0:A\x5C" "B", "a%5Cb,prg", "A\x5C" "B"},
        {"@0:..\x5C" "X", "%2E.%5Cx,prg", "..\x5C" "X"},
        {"..\x5C" "A\x5C" "B", "%2E.%5Ca%5Cb,prg", "..\x5C" "A\x5C" "B"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        const std::set<std::string> earlier = pathsunder(s.dirs().root);
        ASSERT_EQ(open(1, r.opened, false), 0x04) << statusline(false);
        ASSERT_TRUE(write(1, r.host, true));
        ASSERT_TRUE(close(1, false));
        EXPECT_EQ(statusline(false), ok);
        EXPECT_EQ(madesince(s.dirs().root, earlier), std::set<std::string>{(fs::path("work") / r.host).string()});
        EXPECT_EQ(slurp(s.workpath("a/b,prg")), "INSIDE");
        EXPECT_EQ(slurp(s.dirs().root / "x,prg"), "PARENT");
        ASSERT_EQ(open(0, r.loaded, false), 0x00);
        EXPECT_EQ(readall(0, 254, false), r.host);
        ASSERT_TRUE(close(0, false));
    }
}

// A folder named on the host: each name lists by its characters (an accented Latin letter as
// its letter, any other character, or a byte that is no UTF-8, as 0xA4; syntax as 0xA4), and
// entries that would list alike all list under marked names, their plain name reaching neither.
// Every listed name loads its own file, and '@0:' of it replaces that file alone.
TEST_P(RequestsE2E, HostNamesListByTheirCharactersAndEachReachesItsFile)
{
    struct row {
        std::string host;
        std::string name, type; // as listed; for a family the plain name its marks are cut from
        bool family = false;
    };
    std::vector<row> rows = {
        {"plain.prg", "PLAIN", "PRG"},
        {"café.prg", "CAFE", "PRG"},
        {"Über.seq", "\xD5" "BER", "SEQ"},
        {"naïve_ß.usr", "NAIVE\xA4\xA4", "USR"},
        {"Ωmega.prg", "\xA4" "MEGA", "PRG"},
        {"Omega.prg", "\xCF" "MEGA", "PRG"},
        {"漢字.prg", "\xA4\xA4", "PRG"},
        {"🎮.prg", "\xA4", "PRG"},
        {"what=now.prg", "WHAT\xA4" "NOW", "PRG"},
        {"a%5Cb,prg", "A\x5C" "B", "PRG"}, // as the drive writes a name it is given
        {"x=y.prg", "X\xA4" "Y", "PRG", true}, // '=' and '_' both list as 0xA4
        {"x_y.prg", "X\xA4" "Y", "PRG", true},
    };
    if (!foldscase(GetParam())) { // names Windows cannot hold
        rows.push_back({"a*b.prg", "A\xA4" "B", "PRG"});
        rows.push_back({"back\\slash.prg", "BACK\x5C" "SLASH", "PRG"});
        rows.push_back({"bad\xFF.prg", "BAD\xA4", "PRG"});
    }
    std::map<std::string, std::string> files; // host name: bytes
    for (const auto& r : rows) {
        files[r.host] = "bytes of " + r.host;
        put(s.workpath(r.host), files[r.host]);
    }

    ASSERT_EQ(open(2, "$", false), 0x00);
    const auto listed = rawentries(readall(2, 254, false));
    ASSERT_TRUE(close(2, false));
    EXPECT_EQ(listed.size(), rows.size());
    std::map<std::string, std::string> reaches; // listed name: host name, by what it loads
    for (const auto& [name, type] : listed) {
        ASSERT_EQ(open(0, name, false), 0x00) << statusline(false);
        std::string got = readall(0, 254, false);
        ASSERT_TRUE(close(0, false));
        for (const auto& r : rows)
            if (got == files[r.host])
                reaches[name] = r.host;
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.host);
        auto it = std::find_if(reaches.begin(), reaches.end(), [&](const auto& e) { return e.second == r.host; });
        ASSERT_NE(it, reaches.end()) << "no listed name loads it";
        const std::string& name = it->first;
        std::string type;
        for (const auto& e : listed)
            if (e.first == name)
                type = e.second;
        EXPECT_EQ(type, r.type);
        if (r.family) {
            EXPECT_TRUE(markedfrom(name, r.name)) << "listed as " << name;
        } else {
            EXPECT_EQ(name, r.name);
        }
    }
    EXPECT_EQ(reaches.size(), rows.size()) << "each listed name loads a file of its own";

    // The family's plain name reaches neither, and a SAVE of it is refused.
    EXPECT_EQ(open(0, "X\xA4" "Y", false), 0x06);
    EXPECT_EQ(statusline(false), notfound);
    EXPECT_EQ(open(1, "X\xA4" "Y", false), 0x06);
    EXPECT_EQ(statusline(false), exists);
    EXPECT_EQ(changed(filesof(s.dirs().work), files), "");

    // '@0:' of each listed name replaces its file and no other.
    for (const auto& [name, host] : reaches) {
        SCOPED_TRACE(host);
        const std::string type = host.ends_with(".seq") ? ",S" : host.ends_with(".usr") ? ",U" : "";
        ASSERT_EQ(open(1, "@0:" + name + type, false), 0x04) << statusline(false);
        ASSERT_TRUE(write(1, "new " + host, false));
        ASSERT_TRUE(close(1, false));
        EXPECT_EQ(statusline(false), ok);
        files[host] = "new " + host;
        EXPECT_EQ(changed(filesof(s.dirs().work), files), "");
    }
}

// A name not found is made anew, never over a host file the host takes for it: on a host that
// folds case, "game" beside GAME,prg is refused whether '@0:' asks to replace or not, and
// GAME,prg keeps its bytes; elsewhere it is a file of its own.
TEST_P(RequestsE2E, ANewNameNeverTakesAHostFileOfAnotherCase)
{
    put(s.workpath("GAME,prg"), "HOST");
    const bool folds = foldscase(GetParam());
    for (const char* opened : {"@0:GAME", "GAME"}) {
        SCOPED_TRACE(opened);
        if (folds) {
            EXPECT_EQ(open(1, opened, false), 0x06);
            EXPECT_EQ(statusline(false), exists);
            EXPECT_EQ(filesof(s.dirs().work), (std::map<std::string, std::string>{{"GAME,prg", "HOST"}}));
            continue;
        }
        ASSERT_EQ(open(1, opened, false), 0x04) << statusline(false);
        ASSERT_TRUE(write(1, "NEW", false));
        ASSERT_TRUE(close(1, false));
        EXPECT_EQ(statusline(false), ok);
        EXPECT_EQ(filesof(s.dirs().work), (std::map<std::string, std::string>{{"GAME,prg", "HOST"}, {"game,prg", "NEW"}}));
        fs::remove(s.workpath("game,prg"));
    }
}

} // namespace e2erequests
