// A host file a channel holds open is left by every other command, as a drive leaves an open
// file: scratch passes it by, replace, rename, copy and a second open answer 60, and a replace
// by a file of another type 64. Judged by the host files' bytes, end to end over the programs.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e-requests/suite.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000", none = "01, FILES SCRATCHED,000,000,000",
                  writefileopen = "60, WRITE FILE OPEN,000,000,000", mismatch = "64, FILE TYPE MISMATCH,000,000,000";

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One request: 'o' open (arg the name), 'w' write (arg the bytes), 'r' read to the end (arg
// what it must deliver), 'c' close, 'x' a command on channel 15.
struct step {
    int channel;
    char op;
    std::string arg;
    int answer;       // an open's status byte; -1 where none is looked at
    std::string line; // the status line afterwards; "" where it is not looked at
};

struct sequence {
    const char* name;
    std::vector<step> steps;
    std::map<std::string, std::string> files; // the host files afterwards ("" gone)
};

const std::map<std::string, std::string> start = {
    {"keep.prg", "KEEP"}, {"old.prg", "OLD"}, {"other.seq", "OTHER"}, {"sub/linked.prg", "OLD"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::vector<std::pair<std::string, std::string>>& changes)
{
    for (const auto& [name, content] : changes)
        files[name] = content;
    return files;
}

const sequence sequences[] = {
    {"a file being written",
     {{1, 'o', "NEW", 0x04, ok}, {1, 'w', "AB", -1, ""}, {15, 'x', "S:NEW", -1, none}, {15, 'x', "S:NE*", -1, none},
      {2, 'o', "@0:NEW,P,W", 0x06, writefileopen}, {15, 'x', "R:MOVED=NEW", -1, writefileopen},
      {15, 'x', "C:DUP=NEW", -1, writefileopen}, {0, 'o', "NEW", 0x06, writefileopen}, {1, 'w', "CD", -1, ""},
      {1, 'c', "", -1, ""}},
     with(start, {{"new,prg", "ABCD"}, {"moved,prg", ""}, {"dup,prg", ""}})},
    {"a file being read, and the same file by another path",
     {{2, 'o', "OLD,P,R", 0x00, ok}, {15, 'x', "S:OLD", -1, none}, {15, 'x', "S:O*", -1, ok},
      {1, 'o', "@0:OLD", 0x06, writefileopen}, {15, 'x', "R:MOVED=OLD", -1, writefileopen},
      {15, 'x', "CD:SUB", -1, ok}, {15, 'x', "S:LINKED", -1, none}, {1, 'o', "@0:LINKED", 0x06, writefileopen},
      {15, 'x', "CD\x5F", -1, ok},
      {2, 'r', "OLD", -1, ""}, {2, 'c', "", -1, ""}, {15, 'x', "S:OLD", -1, ok}},
     with(start, {{"other.seq", ""}, {"old.prg", ""}, {"moved.prg", ""}})},
    {"a replace by a file of another type",
     {{1, 'o', "@0:OTHER", 0x06, mismatch}, {1, 'o', "@0:OTHER,S,W", 0x04, ok}, {1, 'w', "NEWER", -1, ""},
      {1, 'c', "", -1, ""}},
     with(start, {{"other.seq", "NEWER"}, {"other,prg", ""}})},
};

} // namespace

TEST_P(RequestsE2E, OpenHostFilesAreLeftByEveryCommand)
{
    for (const sequence& q : sequences) {
        SCOPED_TRACE(q.name);
        for (const auto& [name, content] : start) {
            fs::create_directories(s.workpath(name).parent_path());
            fs::remove(s.workpath(name));
        }
        for (const char* made : {"new,prg", "moved,prg", "moved.prg", "dup,prg", "other,prg"})
            fs::remove(s.workpath(made));
        for (const auto& [name, content] : start)
            if (name != "sub/linked.prg")
                std::ofstream(s.workpath(name), std::ios::binary) << content;
        fs::create_hard_link(s.workpath("old.prg"), s.workpath("sub/linked.prg"));
        for (std::size_t i = 0; i < q.steps.size(); ++i) {
            const step& st = q.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + st.op + " " + std::to_string(st.channel) + " " + st.arg);
            if (st.op == 'o') {
                EXPECT_EQ(open(st.channel, st.arg, false), st.answer);
            } else if (st.op == 'w') {
                auto w = write(st.channel, st.arg, false);
                ASSERT_TRUE(w);
                EXPECT_EQ(w->status.value_or(0xFF), 0x00);
            } else if (st.op == 'r') {
                EXPECT_EQ(readall(st.channel, 254, false), st.arg);
            } else if (st.op == 'c') {
                EXPECT_TRUE(close(st.channel, false));
            } else {
                EXPECT_EQ(open(15, st.arg, false), 0x02);
            }
            if (!st.line.empty()) {
                EXPECT_EQ(statusline(false), st.line);
            }
        }
        for (const auto& [name, content] : q.files) {
            if (content.empty())
                EXPECT_FALSE(fs::exists(s.workpath(name))) << name;
            else
                EXPECT_EQ(slurp(s.workpath(name)), content) << name;
        }
    }
}

// The server's own log is no file of the drive's: no listing shows it, no pattern takes it, and
// no command changes it.
TEST_P(RequestsE2E, TheLogIsTheServersOwn)
{
    build(s, {{"zork.prg", 'f', "ZORK"}});
    EXPECT_EQ(open(0, "*", false), 0x00);
    EXPECT_EQ(readall(0, 254, false), "ZORK") << "the first file of the drive's";
    ASSERT_TRUE(close(0, false));
    ASSERT_EQ(open(2, "$", false), 0x00);
    std::string raw = readall(2, 254, false);
    ASSERT_TRUE(close(2, false));
    EXPECT_EQ(raw.find("FENNELD"), std::string::npos) << "listed";
    EXPECT_EQ(open(0, "FENNELD.LOG", false), 0x06);
    for (const char* command : {"S:*", "S:F*", "R:OTHER=FENNELD.LOG"})
        ASSERT_EQ(open(15, command, false), 0x02) << command;
    EXPECT_FALSE(fs::exists(s.workpath("zork.prg")));
    ASSERT_TRUE(s.waitlog("Rm \"", 1));
    EXPECT_NE(s.log().find("zork.prg"), std::string::npos) << "the log goes on where it was";
    EXPECT_FALSE(fs::exists(s.workpath("other.log")));
}

} // namespace e2erequests
