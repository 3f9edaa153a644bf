// Splitting file specifications and matching names against patterns.
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drive/drive.h"

namespace {

// The pointer is good only as long as the string. A string made from a literal for the call lasts
// to the end of the full expression, so the result may be passed straight on but not stored.
const unsigned char* bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.c_str());
}

struct split {
    std::string name, type;
    unsigned char mode, state;
};

// Runs one split and copies the results out. The caller supplies the name buffer, so that it can
// overlap the specification; it needs 17 bytes, 16 for the name and one for its end.
split convert(const unsigned char* spec, unsigned char separator, unsigned char* name)
{
    // The mode and state start at 0xEE, a value no row expects, so a result that is left unwritten
    // shows up.
    unsigned char type[4], mode = 0xEE, state = 0xEE;
    convertfilename(spec, separator, &state, name, type, &mode);
    return {reinterpret_cast<char*>(name), reinterpret_cast<char*>(type), mode, state};
}

TEST(ConvertFilename, Splits)
{
    struct row {
        std::string spec;
        unsigned char separator;
        std::string name, type;
        unsigned char mode, state;
    };
    // The state tells how far the split got: 0 for a name alone, 1 after the first separator, 2
    // after the second, 3 once a mode is read. Thus "GAME,P," gives 2 and "GAME,,W" gives 3 with
    // an empty type. A single known letter grows to its full type, P to PRG and B to DIR, while PR
    // stays as it is and PRGX is cut to three. A '/' ends the specification.
    const row rows[] = {
        {"GAME,P,W", ',', "GAME", "PRG", 'W', 3},
        {"GAME", ',', "GAME", "", 0, 0},
        {"", ',', "", "", 0, 0},
        {"GAME,", ',', "GAME", "", 0, 1},
        {"GAME,,W", ',', "GAME", "", 'W', 3},
        {"GAME,P,", ',', "GAME", "PRG", 0, 2},
        {"0:GAME,S", ',', "GAME", "SEQ", 0, 1},
        {"A:B:C", ',', "C", "", 0, 0},
        {"GAME,P,W:X", ',', "X", "", 0, 0}, // ':' restarts even after the mode
        {"GAME,PRG,R,X", ',', "GAME", "PRG", 'R', 3},
        {"ABCDEFGHIJKLMNOPQR", ',', "ABCDEFGHIJKLMNOP", "", 0, 0},
        {"ABCDEFGHIJKLMNOPQR,S", ',', "ABCDEFGHIJKLMNOP", "SEQ", 0, 1},
        {"GAME,PRGX", ',', "GAME", "PRG", 0, 1},
        {"GAME,PR", ',', "GAME", "PR", 0, 1},
        {"GAME,X", ',', "GAME", "X", 0, 1},
        {"GAME,\xD0", ',', "GAME", "\xD0", 0, 1},
        {"GAME,B", ',', "GAME", "DIR", 0, 1},
        {"GAME,J", ',', "GAME", "LNK", 0, 1},
        {"GAME,U", ',', "GAME", "USR", 0, 1},
        {"DIR/GAME,P", ',', "DIR", "", 0, 0},
        {"GAME,P/X", ',', "GAME", "PRG", 0, 1},
        {"GAME,P,W/X", ',', "GAME", "PRG", 'W', 3},
        {"GAME=P", '=', "GAME", "PRG", 0, 1},
        {"GAME,P", '=', "GAME,P", "", 0, 0},
        {"=P", '=', "", "PRG", 0, 1},
        {"PAC*=P,X", '=', "PAC*", "PRG", 'X', 3},
        {"GAMES/SUB", '/', "GAMES", "", 0, 0},
        {"GAMES:PACMAN/X", '/', "PACMAN", "", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("spec \"" + r.spec + "\" separator " + char(r.separator));
        unsigned char name[17];
        split got = convert(bytes(r.spec), r.separator, name);
        EXPECT_EQ(got.name, r.name);
        EXPECT_EQ(got.type, r.type);
        EXPECT_EQ(got.mode, r.mode);
        EXPECT_EQ(got.state, r.state);

        // Callers write the name over the specification, or one byte before it: same outcome.
        for (std::size_t offset : {0, 1}) {
            // The byte ahead of the specification starts out nonzero; with offset 1 the name
            // begins on it, so it must be overwritten.
            unsigned char buffer[64] = {0x99};
            std::memcpy(buffer + 1, r.spec.c_str(), r.spec.size() + 1);
            // Offset 0 puts the name on the specification itself, offset 1 on the byte before.
            split inplace = convert(buffer + 1, r.separator, buffer + 1 - offset);
            EXPECT_EQ(inplace.name, r.name) << "name written " << offset << " byte(s) before";
            EXPECT_EQ(inplace.type, r.type) << "name written " << offset << " byte(s) before";
            EXPECT_EQ(inplace.mode, r.mode) << "name written " << offset << " byte(s) before";
        }
    }
}

TEST(MatchName, Patterns)
{
    struct row {
        std::string text, pattern;
        int result;
    };
    // A last '*' may match nothing, so GAME fits "GAME*". A '*' with more pattern after it fails
    // at the end of the text, even if the rest is just another '*': "A**" matches AB but not A. A
    // '*' in the text isn't covered by one in the pattern, and letters match only their own byte,
    // so 0xC7 is not G.
    const row rows[] = {
        {"", "", 1},
        {"A", "", 0},
        {"", "*", 1},
        {"", "?", 0},
        {"", "**", 0},
        {"GAME", "G*", 1},
        {"GAME", "*E", 1},
        {"GAME", "*", 1},
        {"GAME", "G?ME", 1},
        {"GAME", "GAME*", 1},
        {"GAME", "*A*E", 1},
        {"GAME", "GAME", 1},
        {"GAME", "GAM", 0},
        {"GAM", "GAME", 0},
        {"GAME", "GAME?", 0},
        {"GAME", "G*X", 0},
        {"A", "A**", 0},
        {"AB", "A**", 1},
        {"A*B", "A*", 0},
        {"A?", "A?", 1},
        {"\xC7" "AME", "GAME", 0},
        {"\xC7" "AME", "\xC7*", 1},
        {"ABABABAC", "*AB*AC", 1},
        {"AAAAAAAAAAAAAAAA", "*A*A*A*A*A*A*A*B", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(matchname(bytes(r.text), bytes(r.pattern)), r.result)
            << "text \"" << r.text << "\" pattern \"" << r.pattern << "\"";
}

// Many '*' against a 16-byte name that fails near its end: the naive recursion retries the same
// (text, pattern) positions exponentially often (15 stars took most of a second per directory
// entry). A listing or a scratch matches every entry of a directory, so a directory of 2,000
// entries is matched here. The child has 60 s, a bound on a hang: done right it takes
// milliseconds, done naively hours.
TEST(MatchName, ManyStarsStayPolynomial)
{
    struct row {
        const char *text, *pattern;
        int result;
    };
    // The rows that fail do so on the last pattern character, after the stars have been tried in
    // many positions. The third must match, each of its 15 stars taking one A, so a matcher that
    // simply gives up on many stars doesn't pass.
    const row rows[] = {
        {"AAAAAAAAAAAAAAAA", "***************B", 0},
        {"AAAAAAAAAAAAAAAA", "*A*A*A*A*A*A*A*B", 0},
        {"AAAAAAAAAAAAAAAB", "***************B", 1},
        {"ABABABABABABABAB", "*A*B*A*B*A*B*A*C", 0},
        {"AAAAAAAAAAAAAAAA", "?*?*?*?*?*?*?*?X", 0},
    };
    // The matching runs in a child process, so that a hang ends with the child and not the whole
    // test run. Reaching the alarm kills it by a signal, which doesn't count as an exit with code
    // 0.
    EXPECT_EXIT(
        {
            ::alarm(60);
            for (int entry = 0; entry < 2000; ++entry)
                for (const auto& r : rows)
                    if (matchname(bytes(r.text), bytes(r.pattern)) != r.result)
                        ::_exit(2);
            ::_exit(0);
        },
        testing::ExitedWithCode(0), "")
        << "exit 2: a wrong result; killed by SIGALRM: not done within 60 s";
}

} // namespace

