// The server's spine end to end: start-up and its failures, the command loop, the link's
// deadline and abort, the close request and the shutdown, on the real programs.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::server;
using lines = std::vector<std::string>;

class Spine : public ::testing::TestWithParam<e2e::target> {
protected:
    void SetUp() override { ASSERT_TRUE(s.start()) << s.errors() << s.log(); }
    server s{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Clocked, Spine, ::testing::ValuesIn(e2e::clockedtargets()), e2e::targetname());

bool sendcommand(client::link& l, std::uint8_t command) { return l.request() && l.put(command); }

TEST_P(Spine, CommandBytesOutsideTheTableAreLoggedAndDropped)
{
    // 0x00 goes back to the request wait without "ready.", so 0x81 follows it directly.
    for (std::uint8_t command : std::initializer_list<std::uint8_t>{0x80, 0x4E, 0x00, 0x81})
        ASSERT_TRUE(sendcommand(s.link(), command)) << "command " << int(command);
    ASSERT_TRUE(s.waitlog("ready.\n", 4));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Unknown command 80", "ready.",
                                   "Unknown command 4E", "ready.", "Unknown command 81", "ready."}));
}

TEST_P(Spine, CloseInBothFormsAndAFailedCrcThatGetsNoAnswer)
{
    EXPECT_EQ(client::closeframe(2, true), (std::vector<std::uint8_t>{0xC3, 0x02, 0x5D, 0x00}));
    EXPECT_EQ(client::closechannel(s.link(), 2, true), 0x00);
    ASSERT_TRUE(s.waitlog("Close [2]\n"));

    // The same frame with 0x5C for its CRC: no answer at all.
    ASSERT_TRUE(client::sendframe(s.link(), std::vector<std::uint8_t>{0xC3, 0x02, 0x5C, 0x00}));
    s.link().settimeout(300);
    std::uint8_t answer = 0;
    EXPECT_FALSE(s.link().get(answer)) << "answered " << int(answer);
    s.link().settimeout(2000);

    // The next request is served: the plain close of a channel never opened.
    EXPECT_EQ(client::closechannel(s.link(), 3, false), 0x00);
    ASSERT_TRUE(s.waitlog("ready.\n", 4));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Close [2]", "ready.", "CRC error", "ready.",
                                   "Close [3]", "ready."}));
}

TEST_P(Spine, ARequestWithoutCommandByteTimesOut)
{
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.link().request());
    ASSERT_TRUE(s.waitlog("Timeout.\n", 1, 4000));
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GT(waited, 500ms);
    EXPECT_LT(waited, 3s);
    ASSERT_TRUE(s.waitlog("ready.\n", 2));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Timeout.", "ready."}));
}

TEST_P(Spine, AClientThatStopsClockingIsGivenUpAfterASecond)
{
    // Stopped in the header byte it sends: the request is abandoned.
    ASSERT_TRUE(sendcommand(s.link(), 0x43));
    ASSERT_TRUE(s.link().inject({client::fault::stopafter, 3}));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.link().put(0x05));
    ASSERT_TRUE(s.waitlog("Timeout.\n", 1, 4000));
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GT(waited, 500ms);
    EXPECT_LT(waited, 3s);

    // Stopped in the acknowledgement it receives: the close goes ahead all the same.
    auto frame = client::closeframe(6, false);
    ASSERT_TRUE(client::sendframe(s.link(), frame));
    ASSERT_TRUE(s.link().inject({client::fault::stopafter, 3}));
    std::uint8_t answer = 0;
    EXPECT_FALSE(s.link().get(answer));
    ASSERT_TRUE(s.waitlog("Close [6]\n", 1, 4000));

    EXPECT_EQ(client::closechannel(s.link(), 7, true), 0x00);
    ASSERT_TRUE(s.waitlog("ready.\n", 4));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Timeout.", "ready.", "Timeout.", "Close [6]", "ready.",
                                   "Close [7]", "ready."}));
}

TEST_P(Spine, TheRequestLineDuringATransferAbandonsTheRequest)
{
    // Asserted with bit N of the header byte, the line is seen with the next even bit; the
    // request wait then answers the new request at once, without a timeout.
    for (int bit = 7; bit >= 0; --bit) {
        SCOPED_TRACE("request line asserted at bit " + std::to_string(bit));
        ASSERT_TRUE(sendcommand(s.link(), 0x43));
        ASSERT_TRUE(s.link().inject({client::fault::assertrequest, bit}));
        EXPECT_FALSE(s.link().put(0x03));
        EXPECT_EQ(client::closechannel(s.link(), 4, false), 0x00) << s.log();
    }
    ASSERT_TRUE(s.waitlog("Close [4]\n", 8)) << s.log();
    // The last "ready." follows its close once the wait finds no request at once.
    ASSERT_TRUE(s.waitlog("ready.\n", 17)) << s.log();
    EXPECT_EQ(s.count("Close [3]"), 0) << s.log();
    EXPECT_EQ(s.count("Timeout."), 0) << s.log();
    EXPECT_EQ(s.count("ready.\n"), 17) << s.log();
}

TEST_P(Spine, SignalsEndTheProgramWithTerminated)
{
    EXPECT_EQ(s.stop(SIGTERM), 0);
    ASSERT_FALSE(s.loglines().empty());
    EXPECT_EQ(s.loglines().back(), "Terminated.");
    EXPECT_EQ(s.errors(), "");
}

// Closing a terminal window sends SIGHUP; SIGQUIT is the other key a user ends a program with.
// Both shut down as SIGTERM does. SIGPIPE ends nothing: the server goes on serving.
TEST(Shutdown, HangupAndQuitShutDownAndSigpipeIsHarmless)
{
    for (int sig : {SIGHUP, SIGQUIT, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
        ASSERT_TRUE(s.start());
        ASSERT_EQ(::kill(s.pid(), SIGPIPE), 0);
        EXPECT_EQ(client::closechannel(s.link(), 3, false), 0x00) << "served after SIGPIPE";
        ASSERT_TRUE(s.waitlog("Close [3]"));
        EXPECT_EQ(s.stop(sig), 0);
        EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Close [3]", "ready.", "Terminated."}));
    }
}

TEST(Shutdown, SigintDuringARequestEndsWithTerminated)
{
    server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    ASSERT_TRUE(s.start());
    // The worker sits inside a byte transfer when the signal comes: the request ends (here by
    // its deadline, the client sending no more) before the stop closes the files and ends.
    ASSERT_TRUE(sendcommand(s.link(), 0x43));
    EXPECT_EQ(s.stop(SIGINT), 0);
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Timeout.", "Terminated."}));
}

TEST(CommandLoop, ZeroCommandByteLeavesNoDeadlineRunning)
{
    server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(sendcommand(s.link(), 0x00));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready."}));
    EXPECT_EQ(client::closechannel(s.link(), 1, true), 0x00);
}

// Start-up failures: the program ends with status 1 and an err()-style message, and a
// binding failure comes before the log, which it neither creates nor touches.
struct failure {
    const char* what;
    std::vector<std::string> env;
    std::string message; // after "<program>: "
    std::string account = {}; // the loader's line before it, also after "<program>: "
    std::string systemline = {}; // the line after it, as err() writes the system's own message
};

std::string lackingdir(const char* lib) { return std::string(FENNELD_LACKING_DIR) + "/" + lib; }

class StartupFailure : public ::testing::TestWithParam<e2e::target> {};
INSTANTIATE_TEST_SUITE_P(Clocked, StartupFailure, ::testing::ValuesIn(e2e::clockedtargets()), e2e::targetname());

TEST_P(StartupFailure, BindingFailuresLeaveTheLogAlone)
{
    const failure failures[] = {
        // Searched for in vain, last in the install's library directory, which names it.
        {"no inpout32.dll", {"LD_LIBRARY_PATH=" + lackingdir("none")},
         "cannot load inpout32.dll: No such file or directory\n",
         FENNELD_PORTLIBDIR "/inpout32.dll: cannot open shared object file: No such file or directory\n",
         "LoadLibrary Failed.\n: No such file or directory\n"},
        // Found, but its own dependency is missing: that is the failure, not a reason to look on.
        {"dependency missing", {"LD_LIBRARY_PATH=" + lackingdir("needsdep")},
         "cannot load inpout32.dll: No such file or directory\n",
         "libfenneld-testdependency.so: cannot open shared object file: No such file or directory\n",
         "LoadLibrary Failed.\n: No such file or directory\n"},
        {"not a library", {"LD_LIBRARY_PATH=" + lackingdir("notalibrary")},
         "cannot load inpout32.dll: Exec format error\n",
         lackingdir("notalibrary") + "/inpout32.dll: file too short\n", "LoadLibrary Failed.\n: Exec format error\n"},
        {"no Inp32", {"LD_LIBRARY_PATH=" + lackingdir("noinp32")},
         "inpout32.dll has no function Inp32: Function not implemented\n",
         lackingdir("noinp32") + "/inpout32.dll: undefined symbol: Inp32\n",
         "GetProcAddress for Inp32 Failed.\n: Function not implemented\n"},
        {"no Out32", {"LD_LIBRARY_PATH=" + lackingdir("noout32")},
         "inpout32.dll has no function Out32: Function not implemented\n",
         lackingdir("noout32") + "/inpout32.dll: undefined symbol: Out32\n",
         "GetProcAddress for Oup32 Failed.\n: Function not implemented\n"},
        {"no port file named", {"FENNELD_PORTFILE"}, "virtual cable: FENNELD_PORTFILE is not set\n"},
    };
    std::string program = e2e::fs::path(GetParam().command[0]).filename().string();
    for (const auto& f : failures) {
        for (bool oldlog : {false, true}) {
            SCOPED_TRACE(std::string(f.what) + (oldlog ? ", with an old log" : ""));
            server s(GetParam());
            if (oldlog)
                std::ofstream(s.workpath("fenneld.log")) << "old log\n";
            ASSERT_TRUE(s.start(f.env, false));
            EXPECT_EQ(s.wait(), 1);
            std::string expected = program + ": " + f.message;
            if (!f.account.empty())
                expected = program + ": " + f.account + expected;
            if (!f.systemline.empty())
                expected += program + ": " + f.systemline;
            EXPECT_EQ(s.errors(), expected);
            if (oldlog)
                EXPECT_EQ(s.log(), "old log\n");
            else
                EXPECT_FALSE(e2e::fs::exists(s.workpath("fenneld.log")));
        }
    }
}

TEST(StartupFailure, PortFileThatCannotBeMapped)
{
    const struct {
        const char* what;
        std::string size; // of the port file, or empty: none
        std::string reason;
    } rows[] = {
        {"missing", "", "No such file or directory"},
        {"short", "100", "not a regular file of 4096 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
        auto path = s.dirs().root / "other";
        if (!row.size.empty()) {
            std::ofstream{path};
            e2e::fs::resize_file(path, std::stoul(row.size));
        }
        ASSERT_TRUE(s.start({"FENNELD_PORTFILE=" + path.string()}, false));
        EXPECT_EQ(s.wait(), 1);
        EXPECT_EQ(s.errors(),
                  "fenneld-wa-lib: virtual cable: port file '" + path.string() + "': " + row.reason + "\n");
        EXPECT_FALSE(e2e::fs::exists(s.workpath("fenneld.log")));
    }
}

// The log must be a regular file: a directory, or a pipe with or without a reader, ends the
// start-up at once with the log's failure message. A link to a regular file is a log.
TEST(StartupFailure, LogThatCannotBeOpened)
{
    struct logcase {
        const char* what;
        char kind;          // 'd' directory, 'p' pipe, 'r' pipe with a reader, 'l' link to a file
        const char* reason; // nullptr: the program starts
    };
    const logcase cases[] = {
        {"directory", 'd', "Is a directory"},
        {"pipe without a reader", 'p', "Invalid argument"},
        {"pipe with a reader", 'r', "Invalid argument"},
        {"link to a regular file", 'l', nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
        std::string log = s.workpath("fenneld.log").string();
        int reader = -1;
        switch (c.kind) {
        case 'd':
            e2e::fs::create_directory(log);
            break;
        case 'l':
            std::ofstream(s.dirs().root / "elsewhere") << "old\n";
            e2e::fs::create_symlink(s.dirs().root / "elsewhere", log);
            break;
        default:
            ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
            if (c.kind == 'r')
                reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
        }
        ASSERT_TRUE(s.start({}, false));
        if (c.reason) {
            EXPECT_EQ(s.wait(), 1);
            EXPECT_EQ(s.errors(), std::string("fenneld-wa-lib: Opening logfile 'fenneld.log': ") + c.reason + "\n");
        } else {
            EXPECT_TRUE(s.waitlog("ready.\n")) << s.errors();
            EXPECT_EQ(s.stop(SIGTERM), 0);
            std::ifstream in(s.dirs().root / "elsewhere");
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(first, "fenneld " FENNELD_EXPECTED_VERSION) << "the log went to the link's file, truncated";
        }
        if (reader >= 0)
            ::close(reader);
    }
}

// A second server on a port file in use would drive the same lines (and take over when the
// first ends): it ends at start-up with the file and the reason. The first serves on, and once
// it has ended the file can be used again.
TEST(StartupFailure, ASecondServerOnAHeldPortFile)
{
    server first(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    ASSERT_TRUE(first.start());
    std::string portfile = (first.dirs().root / "port").string();
    for (const auto& t : {e2e::clockedtarget("fenneld-wd-lib", 'D'), e2e::nibbletarget()}) {
        std::string program = e2e::fs::path(t.command[0]).filename().string();
        SCOPED_TRACE(program);
        server second(t);
        ASSERT_TRUE(second.start({"FENNELD_PORTFILE=" + portfile}, false));
        EXPECT_EQ(second.wait(), 1);
        EXPECT_EQ(second.errors(), program + ": virtual cable: port file '" + portfile + "': in use by another server\n");
        EXPECT_FALSE(e2e::fs::exists(second.workpath("fenneld.log")));
    }
    EXPECT_EQ(client::closechannel(first.link(), 3, false), 0x00) << "the first serves on";
    EXPECT_EQ(first.stop(SIGTERM), 0);

    server after(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    ASSERT_TRUE(after.start({"FENNELD_PORTFILE=" + portfile}, false));
    EXPECT_TRUE(after.waitlog("ready.\n")) << after.errors();
}

TEST(StartupFailure, PortInstructionsWithoutPortRights)
{
    for (const char* program : {"fenneld-wa-io", "fenneld-wb-io", "fenneld-wc-io", "fenneld-wd-io", "fenneld-nib-io"}) {
        SCOPED_TRACE(program);
        ASSERT_TRUE(e2e::fs::exists(e2e::programpath(program))) << program << " was not built";
        server s(e2e::clockedtarget(program, 'A'));
        ASSERT_TRUE(s.start({"LD_LIBRARY_PATH"}, false));
        int status = s.wait(3000);
        if (status < 0)
            GTEST_SKIP() << "this machine grants port rights";
        EXPECT_EQ(status, 1);
        std::string err = s.errors();
        EXPECT_EQ(err.rfind(std::string(program) + ": ioperm: ", 0), 0u) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
        EXPECT_FALSE(e2e::fs::exists(s.workpath("fenneld.log")));
    }
}

} // namespace
