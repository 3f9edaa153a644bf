// The fennel tool against a running server over the virtual cable, as a user runs it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/portfile.h"
#include "tests/e2e/harness.h"
#include "tests/support/d64check.h"

namespace {

namespace fs = std::filesystem;

struct run {
    int code = -1;
    std::string out, err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.start()) << s.errors(); }

    // Run fennel in dir with the arguments (already quoted for the shell), bounded in time;
    // its standard output goes to stdoutpath when one is given.
    run fennel(const std::string& args, const fs::path& portfile, const fs::path& dir, const std::string& stdoutpath = "")
    {
        fs::path out = s.dirs().root / "tool.out", err = s.dirs().root / "tool.err";
        std::ofstream{out};
        std::string command = "cd '" + dir.string() + "' && FENNELD_PORTFILE='" + portfile.string() +
                              "' timeout 60 '" + e2e::programpath("fennel") + "' " + args + " >'" +
                              (stdoutpath.empty() ? out.string() : stdoutpath) + "' 2>'" + err.string() + "' </dev/null";
        int status = std::system(command.c_str());
        run r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    run fennel(const std::string& args) { return fennel(args, s.dirs().root / "port", s.dirs().root); }

    e2e::server s{e2e::clockedtarget("fenneld-wa-lib", 'A')};
};

TEST_F(Tool, WhatAUserDoes)
{
    std::ofstream(s.workpath("game.prg"), std::ios::binary) << "GAME DATA";
    run status = fennel("status");
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\n");

    run dir = fennel("dir");
    EXPECT_EQ(dir.code, 0) << dir.err;
    EXPECT_NE(dir.out.find("\n1    \"GAME\"             PRG  \n"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find(" BLOCKS USED."), std::string::npos) << dir.out;

    run load = fennel("load game loaded");
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_EQ(slurp(s.dirs().root / "loaded"), "GAME DATA");

    std::string data(70000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    std::ofstream(s.dirs().root / "new.prg", std::ios::binary) << data;
    run save = fennel("--crc save new.prg");
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_TRUE(slurp(s.workpath("new,prg")) == data) << "saved as NEW of type PRG";
    run back = fennel("--crc --block 1000 load new back");
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_TRUE(slurp(s.dirs().root / "back") == data);

    run md = fennel("cmd md:sub");
    EXPECT_EQ(md.code, 0) << md.err;
    EXPECT_EQ(md.out, "00, OK,000,000,000\n");
    EXPECT_TRUE(fs::is_directory(s.workpath("sub")));
    EXPECT_EQ(fennel("cmd cd:sub").out, "00, OK,000,000,000\n");
    EXPECT_EQ(fennel("cmd cd_").out, "00, OK,000,000,000\n") << "'_' types the left arrow";
    EXPECT_EQ(fennel("cmd s:game").out, "00, OK,000,000,000\n");
    EXPECT_FALSE(fs::exists(s.workpath("game.prg")));

    run unknown = fennel("cmd xyz");
    EXPECT_EQ(unknown.code, 1);
    EXPECT_EQ(unknown.out, "31, UNKNOWN COMMAND,000,000,000\n");
    run missing = fennel("load game");
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("62, FILE NOT FOUND,000,000,000"), std::string::npos) << missing.err;
}

// send writes a command whole, as PRINT#15 does, so that binary parameters carry 0x00; what
// channel 15 delivers is shown as the status line, or as the bytes of an M-R.
TEST_F(Tool, BinaryCommandsAsAProgramWritesThem)
{
    struct step {
        const char* args;
        int code;
        const char* out;
    };
    const step steps[] = {
        {"send 'm-w\\x00\\x04\\x03\\x41\\x00\\x42'", 0, "00, OK,000,000,000\n"},
        {"send 'm-r\\x00\\x04\\x03'", 0, "41 00 42\n"},
        {"send 'm-r\\x01\\x04'", 0, "00\n"},
        {"status", 0, "00, OK,000,000,000\n"},
        {"send 'm-e\\x00\\x05'", 1, "31, UNKNOWN COMMAND,000,000,000\n"},
        {"send 'u1 2 0 18 0'", 1, "70, NO CHANNEL,000,000,000\n"},
    };
    for (const step& st : steps) {
        run r = fennel(st.args);
        EXPECT_EQ(r.code, st.code) << st.args << ": " << r.err;
        EXPECT_EQ(r.out, st.out) << st.args;
    }
}

TEST_F(Tool, RenameAndCopyAsAUserTypesThem)
{
    std::ofstream(s.workpath("game.prg"), std::ios::binary) << "GAME DATA";
    std::ofstream(s.workpath("notes.seq"), std::ios::binary) << "NOTES";
    struct step {
        const char* args;
        int code;
        const char* out;
    };
    const step steps[] = {
        {"cmd r:ship=game", 0, "00, OK,000,000,000\n"},
        {"cmd c:both=ship,notes", 0, "00, OK,000,000,000\n"},
        {"cmd c:both=ship", 1, "63, FILE EXISTS,000,000,000\n"},
        {"cmd r:notes=ship", 0, "00, OK,000,000,000\n"}, // NOTES of type PRG: a name of its own
        {"cmd r:x=game", 1, "62, FILE NOT FOUND,000,000,000\n"},
        {"cmd r:x*=both", 1, "33, SYNTAX ERROR,000,000,000\n"},
    };
    for (const step& st : steps) {
        run r = fennel(st.args);
        EXPECT_EQ(r.code, st.code) << st.args << ": " << r.err;
        EXPECT_EQ(r.out, st.out) << st.args;
    }
    EXPECT_FALSE(fs::exists(s.workpath("game.prg")));
    EXPECT_EQ(slurp(s.workpath("notes.prg")), "GAME DATA");
    EXPECT_EQ(slurp(s.workpath("notes.seq")), "NOTES");

    run dir = fennel("dir");
    EXPECT_NE(dir.out.find("\"BOTH\"             PRG"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("\"NOTES\"            PRG"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("\"NOTES\"            SEQ"), std::string::npos) << dir.out;
    run load = fennel("load both loaded");
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_EQ(slurp(s.dirs().root / "loaded"), "GAME DATANOTES");

    // Each after its open request's part of the line.
    for (const char* line : {": Rename \"game.prg\" to \"ship.prg\"\nready.", ": Copy \"ship.prg\",\"notes.seq\" to \"both.prg\"\nready.",
                             ": Rename \"ship.prg\" to \"notes.prg\"\nready."})
        EXPECT_EQ(s.count(line), 1) << line << s.log();
}

// The fennel tool inside a D64 made by cc1541: CD, dir, load, save, scratch, and out again.
TEST_F(Tool, LoadSaveAndScratchInsideAnImage)
{
    const std::string pacman(5000, 'p'), saved(1234, 's');
    ASSERT_TRUE(d64::make(s.workpath("games.d64"), {{"pacman", "PRG", pacman}}, "my games"));
    std::ofstream(s.dirs().root / "new.prg", std::ios::binary) << saved;
    struct step {
        const char* args;
        int code;
        const char* out;
    };
    for (const step& st : {step{"cmd cd:games", 0, "00, OK,000,000,000\n"},
                           step{"dir", 0,
                                "1 {rvs on}\"MY GAMES        \" AB 2A\n20   \"PACMAN\"           PRG   \n"
                                "644 BLOCKS FREE.             \n"},
                           step{"load pac* pacman.back", 0, nullptr}, step{"save new.prg new", 0, nullptr},
                           step{"cmd s:pac*", 0, "01, FILES SCRATCHED,001,000,000\n"},
                           step{"cmd cd_", 0, "00, OK,000,000,000\n"}}) {
        run r = fennel(st.args);
        EXPECT_EQ(r.code, st.code) << st.args << ": " << r.err;
        if (st.out) {
            EXPECT_EQ(r.out, st.out) << st.args;
        }
    }
    EXPECT_TRUE(slurp(s.dirs().root / "pacman.back") == pacman);
    EXPECT_EQ(d64::joined(d64::check(d64::readfile(s.workpath("games.d64")))), "");
    auto files = d64::unpack(s.workpath("games.d64"));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_TRUE(files["new.prg"] == saved);
}

TEST_F(Tool, RenameAndCopyInsideAnImage)
{
    const std::string game(700, 'g');
    ASSERT_TRUE(d64::make(s.workpath("disk.d64"), {{"game", "PRG", game}, {"notes", "SEQ", "NOTES\r"}}));
    struct step {
        const char* args;
        int code;
        const char* out;
    };
    const step steps[] = {
        {"cmd cd:disk", 0, "00, OK,000,000,000\n"},
        {"cmd r:ship=game", 0, "00, OK,000,000,000\n"},
        {"cmd c:both=ship,notes", 0, "00, OK,000,000,000\n"},
        {"cmd c:both=notes", 1, "63, FILE EXISTS,000,000,000\n"},
        {"cmd r:x=game", 1, "62, FILE NOT FOUND,000,000,000\n"},
    };
    for (const step& st : steps) {
        run r = fennel(st.args);
        EXPECT_EQ(r.code, st.code) << st.args << ": " << r.err;
        EXPECT_EQ(r.out, st.out) << st.args;
    }
    run dir = fennel("dir");
    EXPECT_NE(dir.out.find("3    \"SHIP\"             PRG"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("3    \"BOTH\"             PRG"), std::string::npos) << dir.out;
    EXPECT_NE(dir.out.find("657 BLOCKS FREE."), std::string::npos) << dir.out;
    run load = fennel("load both loaded");
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_TRUE(slurp(s.dirs().root / "loaded") == game + "NOTES\r");

    EXPECT_EQ(d64::joined(d64::check(d64::readfile(s.workpath("disk.d64")))), "");
    auto files = d64::unpack(s.workpath("disk.d64"));
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(files["ship.prg"] == game);
    EXPECT_TRUE(files["both.prg"] == game + "NOTES\r");
    EXPECT_TRUE(files["notes.seq"] == "NOTES\r");
    EXPECT_EQ(s.count(": Rename \"disk.d64/game\" to \"disk.d64/ship\"\nready."), 1) << s.log();
    EXPECT_EQ(s.count(": Copy \"disk.d64/ship\",\"disk.d64/notes\" to \"disk.d64/both\"\nready."), 1) << s.log();
}

// A new disk made from the Commodore's side: N in the host directory, then CD into it, SAVE,
// copy and list there, N again inside; every image judged by the checker, cc1541 and cbmconvert.
TEST_F(Tool, NewDiskMadeEnteredAndFilled)
{
    const std::string game(3000, 'G');
    std::ofstream(s.dirs().root / "game.prg", std::ios::binary) << game;
    auto accepted = [&](const char* when) {
        fs::path image = s.workpath("work.d64");
        EXPECT_EQ(d64::joined(d64::check(d64::readfile(image))), "") << when;
        EXPECT_EQ(std::system(("cc1541 -V -q '" + image.string() + "' >/dev/null 2>&1").c_str()), 0) << when;
        return d64::unpack(image);
    };
    EXPECT_EQ(fennel("cmd n:work,01").out, "00, OK,000,000,000\n");
    EXPECT_EQ(fs::file_size(s.workpath("work.d64")), d64::plainsize);
    EXPECT_EQ(fennel("cmd n:work,02").out, "63, FILE EXISTS,000,000,000\n");
    run top = fennel("dir");
    EXPECT_NE(top.out.find("\"WORK\"             D64"), std::string::npos) << top.out;
    EXPECT_TRUE(accepted("blank").empty());

    EXPECT_EQ(fennel("cmd cd:work").out, "00, OK,000,000,000\n");
    run save = fennel("save game.prg game");
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(fennel("cmd c:again=game").out, "00, OK,000,000,000\n");
    run inside = fennel("dir");
    EXPECT_NE(inside.out.find("\"WORK            \" 01 2A"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("12   \"GAME\"             PRG"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("12   \"AGAIN\"            PRG"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("640 BLOCKS FREE."), std::string::npos) << inside.out;
    auto files = accepted("filled");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["game.prg"] == game);
    EXPECT_TRUE(files["again.prg"] == game);

    // N:NAME inside: a new name, the ID kept, the directory empty.
    EXPECT_EQ(fennel("cmd n:cleared").out, "00, OK,000,000,000\n");
    inside = fennel("dir");
    EXPECT_NE(inside.out.find("\"CLEARED         \" 01 2A"), std::string::npos) << inside.out;
    EXPECT_NE(inside.out.find("664 BLOCKS FREE."), std::string::npos) << inside.out;
    EXPECT_TRUE(accepted("cleared").empty());
    EXPECT_EQ(s.count(": New disk \"work.d64\"\nready."), 1) << s.log(); // made
    EXPECT_EQ(s.count(": New disk \"work.d64\": 63, FILE EXISTS,000,000,000\nready."), 1) << s.log(); // refused
    EXPECT_EQ(s.count(": New disk \"work.d64/cleared\"\nready."), 1) << s.log();
}

TEST_F(Tool, NoServerIsAClearError)
{
    fs::path idle = s.dirs().root / "idle-port";
    ASSERT_TRUE(client::createportfile(idle.string()));
    run r = fennel("--timeout 300 status", idle, s.dirs().root);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("no answer from the server"), std::string::npos) << r.err;

    run nofile = fennel("status", s.dirs().root / "nosuch", s.dirs().root);
    EXPECT_EQ(nofile.code, 3);
    EXPECT_NE(nofile.err.find("nosuch"), std::string::npos) << nofile.err;

    run usage = fennel("frobnicate");
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.err, "fennel: unknown command 'frobnicate'; see 'fennel --help'\n");

    // A value after '=' is a value as the next word is: the idle port file is used and waited on.
    for (const char* args : {"--timeout=300 status", "--cable=wd --timeout=300 status", "--cable=nib --timeout 300 status"}) {
        run waited = fennel(std::string(args) + " --portfile=" + idle.string(), s.dirs().root / "nosuch", s.dirs().root);
        EXPECT_EQ(waited.code, 3) << args << ": " << waited.err;
        EXPECT_NE(waited.err.find("no answer from the server"), std::string::npos) << args << ": " << waited.err;
    }
}

// Failures on this PC's side are not the drive's: a file to SAVE that cannot be read, and a file
// to LOAD into that cannot be written, are told before the server is asked anything; standard
// output that fails is told after the LOAD. All exit 4.
TEST_F(Tool, HostFileErrorsHaveTheirOwnExitStatus)
{
    std::ofstream(s.workpath("game.prg"), std::ios::binary) << "GAME DATA";
    struct hostcase {
        const char* args;
        const char* out; // where standard output goes ("": the tool's own file)
        const char* err;
    } cases[] = {
        {"save /nonexistent/game.prg", "", "fennel: cannot read /nonexistent/game.prg: No such file or directory\n"},
        {"save /", "", "fennel: cannot read /: Is a directory\n"},
        {"load game /nonexistent/game.prg", "", "fennel: cannot write /nonexistent/game.prg: No such file or directory\n"},
        {"load game /", "", "fennel: cannot write /: Is a directory\n"},
        {"load game -", "/dev/full", "fennel: cannot write standard output: No space left on device\n"},
    };
    for (const auto& c : cases) {
        run r = fennel(c.args, s.dirs().root / "port", s.dirs().root, c.out);
        EXPECT_EQ(r.code, 4) << c.args << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    EXPECT_EQ(s.count("Open [1]"), 0) << "no SAVE was begun: " << s.log();
    EXPECT_EQ(s.count("Open [0]: \"game.prg\""), 1) << "only the load to standard output: " << s.log();

    // The check before a LOAD leaves the target as it was when the drive then refuses: a file
    // there keeps its bytes, and no new one is left behind.
    std::ofstream(s.dirs().root / "kept", std::ios::binary) << "OLD";
    for (const char* target : {"kept", "new"}) {
        run refused = fennel(std::string("load nosuch ") + target);
        EXPECT_EQ(refused.code, 1) << target << ": " << refused.err;
    }
    EXPECT_EQ(slurp(s.dirs().root / "kept"), "OLD");
    EXPECT_FALSE(fs::exists(s.dirs().root / "new"));

    // "--" ends the options: a file and a name that start with '-' go through as they are.
    std::ofstream(s.dirs().root / "-dash.prg", std::ios::binary) << "DASH";
    run save = fennel("save -- -dash.prg");
    EXPECT_EQ(save.code, 0) << save.err;
    EXPECT_EQ(slurp(s.workpath("-dash,prg")), "DASH");
    run load = fennel("--crc load -- -dash back --crc");
    EXPECT_EQ(load.code, 2) << load.err;
    EXPECT_NE(load.err.find("unexpected argument '--crc'"), std::string::npos) << "after '--' an argument: " << load.err;
    load = fennel("--block=2 load -- -dash -back");
    EXPECT_EQ(load.code, 0) << load.err;
    EXPECT_EQ(slurp(s.dirs().root / "-back"), "DASH");
}

// initport on the port file of a running server would shrink the file under its mapping (the
// server dies of SIGBUS) and reset the lines it drives: it refuses and leaves the file alone.
// Once the server has ended, it resets the file.
TEST_F(Tool, InitportRefusesAPortFileThatAServerHolds)
{
    fs::path portfile = s.dirs().root / "port";
    run held = fennel("initport", portfile, s.dirs().root);
    EXPECT_NE(held.code, 0);
    EXPECT_NE(held.err.find("in use by a running server"), std::string::npos) << held.err;
    EXPECT_EQ(fs::file_size(portfile), 4096u);
    run status = fennel("status");
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\n") << "the server lives and serves";
    EXPECT_EQ(s.stop(SIGTERM), 0);
    run freed = fennel("initport", portfile, s.dirs().root);
    EXPECT_EQ(freed.code, 0) << freed.err;
}

// A transfer that the drive fails part-way, in a way its answers cannot tell (a host read error
// after the open, a full disk): the tool reads the error channel at the end, shows its line and
// ends with status 1. The full disk is a small tmpfs in a mount namespace of this test alone,
// made before the server starts.
class ToolDriveErrors : public Tool {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a tmpfs";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no private mount namespace";
        fs::create_directory(s.workpath("disk"));
        ASSERT_EQ(::mount("tmpfs", s.workpath("disk").c_str(), "tmpfs", 0, "size=64k"), 0);
        Tool::SetUp();
    }
};

TEST_F(ToolDriveErrors, LoadAndSaveEndWithTheDrivesLine)
{
    std::ofstream(s.dirs().root / "big.prg", std::ios::binary) << std::string(100000, 'B');
    EXPECT_EQ(fennel("cmd cd:disk").out, "00, OK,000,000,000\n");
    run save = fennel("save big.prg");
    EXPECT_EQ(save.code, 1) << save.out;
    EXPECT_NE(save.err.find("save big: 72, PARTITION FULL,000,000,000"), std::string::npos) << save.err;
    EXPECT_EQ(save.out, "");

    // /proc/PID/mem is a regular file that fails to read at offset 0.
    for (const std::string& command : std::vector<std::string>{"cmd cd//", "cmd cd:proc", "cmd cd:" + std::to_string(s.pid())})
        EXPECT_EQ(fennel(command).out, "00, OK,000,000,000\n") << command;
    run load = fennel("load mem loaded");
    EXPECT_EQ(load.code, 1) << load.out;
    EXPECT_NE(load.err.find("load mem: 23, READ ERROR,000,000,000"), std::string::npos) << load.err;
    EXPECT_EQ(load.out, "") << "no \"loaded\" line";
    EXPECT_FALSE(fs::exists(s.dirs().root / "loaded"));
}

// The other end of the serial line goes away in the middle of a LOAD: the tool must not wait
// on a line that hung up (it reads as ready and gives nothing) but end within its time-out,
// with the link's exit status and message.
TEST(ToolSerial, AHungUpLineEndsTheLoadWithinItsTimeout)
{
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string device = ::ptsname(master);
    fs::path dir = fs::temp_directory_path() / ("fenneld-hangup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string command = "cd '" + dir.string() + "' && exec timeout 30 '" + e2e::programpath("fennel") +
                          "' --serial " + device + " --timeout 1500 load game >out 2>err </dev/null";
    auto started = std::chrono::steady_clock::now();
    pid_t tool = ::fork();
    if (tool == 0) {
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(tool, 0);
    // Play the server up to the first read request: answer the open, then hang up.
    auto take = [&](std::size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd in{master, POLLIN, 0};
            if (::poll(&in, 1, 10000) <= 0)
                break;
            char chunk[256];
            ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n <= 0)
                break;
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    };
    EXPECT_EQ(take(7), std::string("\x4F\x00GAME\x00", 7)) << "the open of GAME on channel 0";
    ASSERT_EQ(::write(master, "\x00", 1), 1);
    EXPECT_EQ(take(5).substr(0, 2), std::string("\x52\x00", 2)) << "a read request on channel 0";
    ::close(master);
    int status = 0;
    ASSERT_EQ(::waitpid(tool, &status, 0), tool);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "124 is the outer bound: the tool spun on the dead line";
    EXPECT_LT(took, 20.0);
    EXPECT_NE(slurp(dir / "err").find("no answer from the server (serial line " + device + ")"), std::string::npos)
        << slurp(dir / "err");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// What a command-line tool answers when asked what it is: no server, no link, no port touched.
TEST(Conventions, HelpAndVersionAnswerOnStandardOutput)
{
    fs::path dir = fs::temp_directory_path() / ("fenneld-conventions-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct {
        std::string program, args;
        int code;
        std::string out; // what standard output starts with
        bool errempty;
    } cases[] = {
        {"fennel", "--help", 0, "usage: fennel", true},
        {"fennel", "-h", 0, "usage: fennel", true},
        {"fennel", "--version", 0, "fennel " FENNELD_EXPECTED_VERSION "\n", true},
        {"fennel", "--cable nib --version", 0, "fennel " FENNELD_EXPECTED_VERSION "\n", true},
        {"fennel", "", 2, "", false},
        {"fennel", "--frobnicate dir", 2, "", false},
        // The servers: the -io program would need port rights, the serial one a device.
        {"fenneld-wa-io", "--version", 0, "fenneld " FENNELD_EXPECTED_VERSION "\n", true},
        {"fenneld-com", "--help", 0, "usage: ", true},
        {"fenneld-com", "'/?'", 0, "usage: ", true}, // as Windows programs are asked
        {"fenneld-wb-io", "'/?'", 0, "usage: ", true},
        {"fenneld-nib-lib", "--version", 0, "fenneld " FENNELD_EXPECTED_VERSION "\n", true},
    };
    for (const auto& c : cases) {
        std::string command = "cd '" + dir.string() + "' && FENNELD_COM2=/nonexistent FENNELD_PORTFILE=/nonexistent timeout 20 '" +
                              e2e::programpath(c.program) + "' " + c.args + " >out 2>err </dev/null";
        int status = std::system(command.c_str());
        std::string what = c.program + " " + c.args;
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << what;
        std::string out = slurp(dir / "out"), err = slurp(dir / "err");
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << what;
        if (c.out.empty()) {
            EXPECT_EQ(out, "") << what << ": usage errors go to standard error";
        }
        EXPECT_EQ(err.empty(), c.errempty) << what << ": " << err;
        if (c.code == 2) {
            EXPECT_EQ(err.substr(0, 8), "fennel: ") << what;
            EXPECT_EQ(err.find('\n'), err.size() - 1) << what << ": one line: " << err;
            EXPECT_NE(err.find("see 'fennel --help'"), std::string::npos) << what;
        }
        EXPECT_FALSE(fs::exists(dir / "fenneld.log")) << what << ": no server started";
    }
    fs::remove_all(dir);
}

// A command line that cannot be right is told in one line that names what is wrong, with exit
// status 2, before any link is opened: no port file is set, so a tool that went on to the server
// would end with "no port file" and status 3 instead.
TEST(Conventions, UsageErrorsNameTheProblemBeforeAnyLink)
{
    fs::path dir = fs::temp_directory_path() / ("fenneld-usage-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct {
        const char* args;
        const char* problem; // what the line after "fennel: " says
    } cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"--frobnicate dir", "unknown option '--frobnicate'"},
        {"dir --frobnicate", "unknown option '--frobnicate'"},
        {"--frobnicate=1 dir", "unknown option '--frobnicate'"},
        {"-x dir", "unknown option '-x'"},
        {"--crc=yes dir", "--crc takes no value"},
        {"--timeout", "--timeout needs a value (milliseconds, 1 to 600000)"},
        {"--timeout= dir", "--timeout needs a value"},
        {"--timeout --crc dir", "--timeout needs a value"},
        {"--timeout abc dir", "bad --timeout 'abc' (milliseconds, 1 to 600000)"},
        {"--timeout=0 dir", "bad --timeout '0'"},
        {"--timeout 5s dir", "bad --timeout '5s'"},
        {"--timeout 600001 dir", "bad --timeout '600001'"},
        {"--timeout -5 dir", "bad --timeout '-5'"},
        {"--block 65536 dir", "bad --block '65536' (bytes per request, 1 to 65535)"},
        {"--block=0 dir", "bad --block '0'"},
        {"--cable", "--cable needs a value (wa, wb, wc, wd or nib)"},
        {"--cable= dir", "--cable needs a value"},
        {"--cable we dir", "unknown cable 'we' (wa, wb, wc, wd or nib)"},
        {"--portfile", "--portfile needs a value"},
        {"dir --serial", "--serial needs a value"},
        {"-- --crc dir", "unknown command '--crc'"},
        {"load", "load: missing NAME (fennel load NAME [FILE])"},
        {"load a b c", "load: unexpected argument 'c' (fennel load NAME [FILE])"},
        {"save", "save: missing FILE (fennel save FILE [NAME])"},
        {"save a b c", "save: unexpected argument 'c'"},
        {"cmd", "cmd: missing TEXT (fennel cmd TEXT)"},
        {"cmd i v", "cmd: unexpected argument 'v'"},
        {"status now", "status: unexpected argument 'now' (fennel status)"},
        {"dir a b", "dir: unexpected argument 'b' (fennel dir [PATTERN])"},
        {"rawdir a b", "rawdir: unexpected argument 'b'"},
        {"initport", "initport needs a port file"},
        {"--serial /dev/null initport", "initport makes the virtual cable's port file"},
    };
    for (const auto& c : cases) {
        std::string command = "cd '" + dir.string() + "' && env -u FENNELD_PORTFILE timeout 20 '" +
                              e2e::programpath("fennel") + "' " + c.args + " >out 2>err </dev/null";
        int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << c.args;
        std::string err = slurp(dir / "err");
        EXPECT_EQ(err.rfind(std::string("fennel: ") + c.problem, 0), 0u) << c.args << ": " << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << c.args << ": one line: " << err;
        EXPECT_NE(err.find("; see 'fennel --help'\n"), std::string::npos) << c.args << ": " << err;
        EXPECT_EQ(slurp(dir / "out"), "") << c.args;
    }
    // Nor is a file to SAVE looked for at the server: it is read first.
    std::string command = "cd '" + dir.string() + "' && env -u FENNELD_PORTFILE timeout 20 '" +
                          e2e::programpath("fennel") + "' save /nonexistent/game.prg >out 2>err </dev/null";
    int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 4);
    EXPECT_EQ(slurp(dir / "err"), "fennel: cannot read /nonexistent/game.prg: No such file or directory\n");
    fs::remove_all(dir);
}

} // namespace
