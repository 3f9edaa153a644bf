// A host file a channel holds open is left by every other command, as a drive leaves an open
// file: scratch passes it by, replace, rename, copy and a second open answer 60, and a replace
// by a file of another type 64. Judged by the host files' bytes, end to end over the programs.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e-requests/suite.h"

namespace e2erequests {

namespace {

namespace fs = std::filesystem;

// A file being SAVEd is under its name only once it is closed: until then no file of the name is
// there to scratch, rename, copy or read, and the name is the SAVE's own.
const std::string ok = "00, OK,000,000,000", none = "01, FILES SCRATCHED,000,000,000",
                  notfound = "62, FILE NOT FOUND,000,000,000",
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
      {2, 'o', "@0:NEW,P,W", 0x06, writefileopen}, {15, 'x', "R:MOVED=NEW", -1, notfound},
      {15, 'x', "C:DUP=NEW", -1, notfound}, {0, 'o', "NEW", 0x06, notfound}, {1, 'w', "CD", -1, ""},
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

// A SAVE into a host folder is whole or plainly not: until its close it is written under a
// hidden name beside its own, and a SAVE cut off at any block (the client gone and the channel
// opened anew, or the program killed) leaves no file under the name, an @0: the old file whole,
// and every acknowledged byte in the hidden file. An orderly stop closes it as a CLOSE would.
TEST_P(RequestsE2E, AHostSaveCutOffIsNoWholeFile)
{
    const bool wine = GetParam().name.rfind("wine", 0) == 0;
    struct target {
        const char* name;  // as sent
        const char* file;  // the host file it is under once closed
    };
    const target targets[] = {{"NEW", "new,prg"}, {"@0:OLD", "old.prg"}};
    enum cut { reopened, killed, stopped };
    for (cut how : {reopened, killed, stopped}) {
        if (wine && how != reopened)
            continue; // the Windows programs under Wine take no signals of the host's
        for (const target& t : targets) {
            for (int blocks : {0, 1, 3}) {
                SCOPED_TRACE(std::string(t.name) + ", " + std::to_string(blocks) + " blocks, " +
                             (how == reopened ? "opened anew" : how == killed ? "killed" : "stopped"));
                auto on = startwith({{"old.prg", 'f', "OLD"}});
                ASSERT_TRUE(on);
                ASSERT_EQ(open(1, t.name, false, on.get()), 0x04);
                std::string acknowledged;
                for (int b = 0; b < blocks; ++b) {
                    std::string block(254, static_cast<char>('a' + b));
                    auto w = write(1, block, b % 2 == 1, on.get());
                    ASSERT_TRUE(w && w->status == 0x00);
                    acknowledged += block;
                }
                const std::string hidden = std::string(".fenneld-1-") + t.file;
                if (how == reopened) {
                    ASSERT_EQ(open(1, "OTHER", false, on.get()), 0x04);
                    EXPECT_TRUE(close(1, false, on.get()));
                    ASSERT_EQ(open(2, "$", false, on.get()), 0x00);
                    std::string listing = readall(2, 254, false, on.get());
                    EXPECT_TRUE(close(2, false, on.get()));
                    EXPECT_EQ(listing.find("NEW"), std::string::npos) << "an unfinished SAVE lists";
                    EXPECT_EQ(listing.find("FENNELD"), std::string::npos) << "an unfinished SAVE lists";
                    EXPECT_TRUE(on->waitlog("Left unfinished as \"", 1));
                } else {
                    EXPECT_EQ(on->stop(how == killed ? SIGKILL : SIGTERM), how == killed ? 128 + SIGKILL : 0);
                }
                if (how == stopped) {
                    EXPECT_EQ(slurp(on->workpath(t.file)), acknowledged) << "closed at the stop";
                    EXPECT_FALSE(fs::exists(on->workpath(hidden)));
                    continue;
                }
                if (t.file == std::string("old.prg"))
                    EXPECT_EQ(slurp(on->workpath("old.prg")), "OLD") << "the old file whole";
                else
                    EXPECT_FALSE(fs::exists(on->workpath(t.file))) << "a cut SAVE under its name";
                EXPECT_EQ(slurp(on->workpath(hidden)), acknowledged) << "what was acknowledged, kept";
                if (how != reopened)
                    continue;
                // The same SAVE again, whole: in place, the one cut before left where it was.
                ASSERT_EQ(open(1, t.name, false, on.get()), 0x04);
                auto w = write(1, "WHOLE", false, on.get());
                ASSERT_TRUE(w && w->status == 0x00);
                EXPECT_TRUE(close(1, false, on.get()));
                EXPECT_EQ(slurp(on->workpath(t.file)), "WHOLE");
                EXPECT_EQ(slurp(on->workpath(hidden)), acknowledged);
                EXPECT_FALSE(fs::exists(on->workpath(std::string(".fenneld-2-") + t.file)));
            }
        }
    }
}

} // namespace e2erequests
