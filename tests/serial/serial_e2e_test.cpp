// fenneld-com end to end over a pseudo-terminal: the serial command loop, its timeouts, the
// drain before "ready.", all 256 byte values through the line, and a missing port.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <grp.h>
#include <memory>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::server;
using lines = std::vector<std::string>;
namespace fs = e2e::fs;

class SerialLine : public ::testing::Test {
protected:
    server s{e2e::serialtarget()};

    // Send bytes as one burst, as a client at line rate sends them.
    void send(std::initializer_list<std::uint8_t> bytes)
    {
        for (auto b : bytes)
            ASSERT_TRUE(s.link().put(b));
        ASSERT_TRUE(s.link().send());
    }
    // No further byte from the server within a short while.
    bool silent()
    {
        s.link().settimeout(100);
        std::uint8_t extra = 0;
        bool got = s.link().get(extra);
        s.link().settimeout(2000);
        return !got;
    }
};

TEST_F(SerialLine, IdleServerWritesOneReadyAndNothingMore)
{
    ASSERT_TRUE(s.start()) << s.errors();
    // Idle, the command byte is awaited in 10 ms slices: dozens of missed reads by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready."}));
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Terminated."}));
}

TEST_F(SerialLine, ZeroBytesAreSkippedAndUnknownBytesLogged)
{
    ASSERT_TRUE(s.start()) << s.errors();
    send({0x00, 0x4E, 0x00, 0x00, 0x80});
    ASSERT_TRUE(s.waitlog("ready.\n", 3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Unknown command 4E", "ready.",
                                   "Unknown command 80", "ready."}));
    EXPECT_TRUE(silent()) << "nothing is sent for an unknown byte";
}

TEST_F(SerialLine, APauseInsideARequestAbandonsItWithOneTimeout)
{
    ASSERT_TRUE(s.start()) << s.errors();
    // A CRC-form close that stops after its header byte, for much longer than 10 ms.
    send({0xC3, 0x02});
    ASSERT_TRUE(s.waitlog("Timeout.\n"));
    std::this_thread::sleep_for(100ms);
    // The next byte clears the timeout: a whole request is served again.
    EXPECT_EQ(client::closechannel(s.link(), 5, false), 0x00);
    ASSERT_TRUE(s.waitlog("ready.\n", 3));
    EXPECT_TRUE(silent()) << "the abandoned close sent an answer";
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Timeout.", "ready.", "Close [5]", "ready."}));
}

// A client that stops inside a request is given up 10 ms after the last byte it sent: never
// sooner, and far sooner than the cables' second. A busy machine only makes a pause look
// longer, so each of five pauses must last at least the 10 ms (9 ms: the line's clock counts
// whole milliseconds), and only the quickest must end within 100 ms.
TEST_F(SerialLine, ARequestIsGivenUpTenMillisecondsAfterItsLastByte)
{
    ASSERT_TRUE(s.start()) << s.errors();
    auto quickest = std::chrono::steady_clock::duration::max();
    for (int pause = 1; pause <= 5; ++pause) {
        auto sent = std::chrono::steady_clock::now();
        send({0xC3, 0x02}); // a CRC-form close that stops before its CRC
        auto limit = sent + 5s;
        while (s.count("Timeout.\n") < pause && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(500us);
        auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_EQ(s.count("Timeout.\n"), pause) << s.log();
        EXPECT_GE(took, 9ms) << "pause " << pause << ": given up before the line's 10 ms";
        quickest = std::min(quickest, took);
        ASSERT_TRUE(s.waitlog("ready.\n", pause + 1, 3000)) << s.log();
    }
    EXPECT_LT(quickest, 100ms) << "the line waited "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(quickest).count()
                               << " ms for a byte at the quickest of five pauses";
}

TEST_F(SerialLine, TheWholeAnswerIsTransmittedBeforeReady)
{
    ASSERT_TRUE(s.start()) << s.errors();
    ASSERT_EQ(client::openchannel(s.link(), 15, {}, false), client::opened_command);
    // Read channel 15: the 36-byte power-on line, then the status 0x42.
    ASSERT_TRUE(client::sendframe(s.link(), client::readframe(15, 255, false)));
    ASSERT_TRUE(s.waitlog("ready.\n", 3));
    // Once "ready." is logged every byte of the answer is already on the line: none may be
    // late, so each is taken with a bound far below the server's own 10 ms.
    s.link().settimeout(5);
    std::string line = "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r";
    client::bytes expected = {0x00, static_cast<std::uint8_t>(~line.size() & 0xFF), 0xFF};
    expected.insert(expected.end(), line.begin(), line.end());
    expected.push_back(0x42);
    client::bytes answer;
    for (std::uint8_t b = 0; answer.size() < expected.size() && s.link().get(b);)
        answer.push_back(b);
    EXPECT_EQ(answer, expected);
}

TEST_F(SerialLine, EveryByteValuePassesThroughBothWays)
{
    ASSERT_TRUE(s.start()) << s.errors();
    // Line editing, CR/LF mapping, XON/XOFF, signals on ^C or a stripped bit 7 would each
    // change some of these.
    client::bytes data;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            data.push_back(static_cast<std::uint8_t>(round & 1 ? 255 - b : b));
    for (bool crc : {false, true}) {
        client::session session{s.link(), crc, 300};
        std::uint8_t status = 0xFF;
        auto name = client::typed(crc ? "bytes2" : "bytes1");
        ASSERT_EQ(client::save(session, name, data, status), client::outcome::ok) << s.log();
        std::ifstream host(s.workpath(crc ? "bytes2,prg" : "bytes1,prg"), std::ios::binary);
        client::bytes saved((std::istreambuf_iterator<char>(host)), std::istreambuf_iterator<char>());
        EXPECT_EQ(saved, data) << "crc " << crc << s.log();
        client::bytes loaded;
        ASSERT_EQ(client::load(session, name, loaded, status), client::outcome::ok) << s.log();
        EXPECT_EQ(loaded, data) << "crc " << crc;
    }
    EXPECT_EQ(s.count("Timeout.\n"), 0) << s.log();
}

// Context switches of all the process's threads so far: how often it woke up.
long wakeups(pid_t pid)
{
    long total = 0;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

// Processor time the process has used, in clock ticks.
long cputicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    long user = 0, system = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i) {
        if (i == 14)
            user = std::stol(field);
        if (i == 15)
            system = std::stol(field);
    }
    return user + system;
}

TEST_F(SerialLine, ANewRequestIsNotAnsweredByWhatAnAbandonedOneLeft)
{
    std::ofstream(s.workpath("big.prg"), std::ios::binary) << std::string(60000, 'x');
    ASSERT_TRUE(s.start()) << s.errors();
    ASSERT_EQ(client::openchannel(s.link(), 0, client::typed("big"), false), client::opened_read);
    // A read the client gives up after a few bytes, as an interrupted LOAD does.
    for (auto b : client::readframe(0, 30000, false))
        ASSERT_TRUE(s.link().put(b));
    std::uint8_t byte = 0;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(s.link().get(byte));
    std::this_thread::sleep_for(300ms);
    // The next request reads its own answer, not the rest of the abandoned one.
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "00, OK,000,000,000");
}

// Unplugged, the line is noticed once, closed, and tried again about once a second without a
// busy loop; plugged in again under its name it is served as before, with the SAVE that was
// under way going on where it was: nothing acknowledged is lost.
TEST(SerialHangup, AnUnpluggedLineIsOpenedAgainAndServesOn)
{
    e2e::pluggableline line;
    server s{line.serial()};
    ASSERT_TRUE(s.start()) << s.errors();
    ASSERT_EQ(client::openchannel(s.link(), 1, client::typed("kept"), false), client::opened_write);
    auto first = client::writechannel(s.link(), 1, client::bytes{'A', 'C', 'K', 'E', 'D'}, true);
    ASSERT_TRUE(first && first->status == 0x00);

    line.unplug();
    ASSERT_TRUE(s.waitlog("Serial line hung up.\n")) << s.log();
    long before = cputicks(s.pid());
    std::this_thread::sleep_for(2500ms);
    long used = cputicks(s.pid()) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks used while unplugged for 2.5 s";
    EXPECT_EQ(s.count("Serial line hung up.\n"), 1) << "one line for the hang-up, not one per attempt";

    ASSERT_TRUE(line.plug());
    ASSERT_TRUE(s.waitlog("Serial line back.\n")) << s.log();
    auto more = client::writechannel(s.link(), 1, client::bytes{'M', 'O', 'R', 'E'}, false);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->status, 0x00);
    EXPECT_EQ(client::closechannel(s.link(), 1, false), 0x00);
    std::ifstream saved(s.workpath("kept,prg"));
    std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "ACKEDMORE");

    // And again: each hang-up is one pair of lines.
    line.unplug();
    ASSERT_TRUE(s.waitlog("Serial line hung up.\n", 2)) << s.log();
    ASSERT_TRUE(line.plug());
    ASSERT_TRUE(s.waitlog("Serial line back.\n", 2)) << s.log();
    client::session session{s.link()};
    std::string status;
    EXPECT_EQ(client::status(session, status), client::outcome::ok);
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_EQ(s.count("Serial line hung up.\n"), 2);
    EXPECT_EQ(s.count("Serial line back.\n"), 2);
    EXPECT_EQ(s.count("Timeout.\n"), 0) << s.log();
}

// The device a running server has open, from its environment.
std::string deviceof(pid_t pid);

// Given a pseudo-terminal's own node, a hung-up line can never come back: its number goes to the
// next terminal made, which a reopen would take over. The server ends at once with exit status
// 1, the log and standard error saying why, and keeps what it acknowledged, its open files
// closed as a CLOSE would close them. (Under a name that
// leads there through a link the line is opened again: AnUnpluggedLineIsOpenedAgainAndServesOn.)
TEST(SerialHangup, APseudoTerminalsOwnNodeThatHungUpEndsTheServer)
{
    e2e::pluggableline line;
    server s{line.serial(true)};
    ASSERT_TRUE(s.start()) << s.errors();
    std::string device = deviceof(s.pid());
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    ASSERT_EQ(client::openchannel(s.link(), 1, client::typed("kept"), false), client::opened_write);
    auto first = client::writechannel(s.link(), 1, client::bytes{'A', 'C', 'K', 'E', 'D'}, true);
    ASSERT_TRUE(first && first->status == 0x00);

    line.unplug();
    EXPECT_EQ(s.wait(5000), 1) << s.log();
    lines log = s.loglines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.back(), "Close [1] at the stop");
    log.pop_back();
    EXPECT_EQ(log[log.size() - 2], "Serial line hung up.");
    EXPECT_EQ(log.back(), "Serial line gone: " + device +
                              " is a pseudo-terminal, whose number goes to the next terminal made; it is not "
                              "opened again, and the server ends.");
    EXPECT_EQ(s.count("Serial line back.\n"), 0);
    EXPECT_EQ(s.errors(), "fenneld-com: " + device +
                              ": the pseudo-terminal hung up and is not opened again (its number goes to the next "
                              "terminal made); the server ends\n");
    std::ifstream saved(s.workpath("kept,prg"));
    std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "ACKED");
}

// Up and idle, the server waits for the first byte of a request without waking: not a 10 ms
// read slice after another (a hundred wake-ups a second).
TEST_F(SerialLine, AnIdleLineDoesNotWakeTheServer)
{
    ASSERT_TRUE(s.start()) << s.errors();
    std::this_thread::sleep_for(200ms);
    long before = wakeups(s.pid());
    std::this_thread::sleep_for(1s);
    long woke = wakeups(s.pid()) - before;
    EXPECT_LT(woke, 20) << "wake-ups in one idle second";
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok) << "the first byte still wakes it";
    EXPECT_EQ(line, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000");
}

// The device a running server has open, from its environment.
std::string deviceof(pid_t pid)
{
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(environ, entry, '\0');)
        if (entry.rfind("FENNELD_COM2=", 0) == 0)
            return entry.substr(13);
    return {};
}

// Two servers on one line would split its bytes between them: the port is opened without
// sharing, and a second server ends at start-up, saying which device is busy. The first goes
// on serving.
TEST_F(SerialLine, ASecondServerOnTheSameDeviceEndsAtStartUp)
{
    ASSERT_TRUE(s.start()) << s.errors();
    std::string device = deviceof(s.pid());
    ASSERT_FALSE(device.empty());
    server second{e2e::serialtarget()};
    ASSERT_TRUE(second.start({"FENNELD_COM2=" + device}, false));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.errors(), "fenneld-com: " + device +
                                   ": the serial port is in use by another program\n"
                                   "fenneld-com: Unable to configure the serial port\n");
    EXPECT_FALSE(fs::exists(second.workpath("fenneld.log")));
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000");
}

// The unprivileged user the servers of a test run as, where the test runs as root: the nobody
// of Debian.
constexpr uid_t nobody = 65534;

// fenneld-com as the user nobody, given its line and its folder: root would pass a terminal's
// exclusive flag that refuses everyone else.
e2e::target asnobody(e2e::target t)
{
    t.command.insert(t.command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    t.connect = [connect = std::move(t.connect)](const e2e::place& p, std::vector<std::string>& env) {
        auto l = connect(p, env);
        bool given = ::chmod(p.root.c_str(), 0711) == 0 && ::chown(p.work.c_str(), nobody, nobody) == 0;
        for (const auto& e : env)
            if (e.rfind("FENNELD_COM2=", 0) == 0)
                given = given && ::chown(e.c_str() + 13, nobody, nobody) == 0;
        return given ? std::move(l) : nullptr;
    };
    return t;
}

// However a server ends (killed, crashed, or failed at start-up after opening the line), the
// next start on the same pseudo-terminal serves; only a second server while one serves is
// refused. The client's end holds the terminal open throughout, as a real cable's far end does.
TEST(SerialRestart, EveryEndLeavesTheLineToTheNextStart)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv to run the servers as another user";
    rlimit nocore{0, 0};
    ::setrlimit(RLIMIT_CORE, &nocore); // the crash below leaves no core file
    server first{asnobody(e2e::serialtarget())};
    ASSERT_TRUE(first.start()) << first.errors();
    std::string device = deviceof(first.pid());
    ASSERT_FALSE(device.empty());
    std::string served = "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000";
    auto answer = [&] {
        client::session session{first.link()};
        std::string line;
        return client::status(session, line) == client::outcome::ok ? line : "no answer";
    };
    EXPECT_EQ(answer(), served);
    auto next = [&](server& t, bool serves) {
        bool started = t.start({"FENNELD_COM2=" + device}, serves);
        if (serves && started) {
            EXPECT_EQ(answer(), served) << t.errors();
        }
        return started;
    };

    EXPECT_EQ(first.stop(SIGKILL), 128 + SIGKILL);
    server afterkill{asnobody(e2e::serialtarget())};
    ASSERT_TRUE(next(afterkill, true)) << "after kill -KILL: " << afterkill.errors();

    server second{asnobody(e2e::serialtarget())};
    ASSERT_TRUE(next(second, false));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.errors(), "fenneld-com: " + device +
                                   ": the serial port is in use by another program\n"
                                   "fenneld-com: Unable to configure the serial port\n");
    EXPECT_EQ(afterkill.stop(SIGABRT), 128 + SIGABRT);

    server failed{asnobody(e2e::serialtarget())};
    fs::permissions(failed.dirs().work, fs::perms(0555));
    ASSERT_TRUE(next(failed, false));
    EXPECT_EQ(failed.wait(), 1);
    EXPECT_EQ(failed.errors(), "fenneld-com: Opening logfile 'fenneld.log': Permission denied\n");

    server last{asnobody(e2e::serialtarget())};
    ASSERT_TRUE(next(last, true)) << "after a crash and a failed start: " << last.errors();
    EXPECT_EQ(last.stop(SIGTERM), 0);
}

// The line of a test is out of reach of every program outside the test: its pseudo-terminal
// is not among the /dev/pts/N of the process that started the test. There a server whose own
// line hung up opens its old number again about once a second; given a test's line under that
// number, it read the test's bytes and answered in the test's server's place, and the test
// counted a block acknowledged that no server of the test had written.
TEST_F(SerialLine, ItsTerminalIsOutOfReachOfProgramsOutsideTheTest)
{
    ASSERT_TRUE(s.start()) << s.errors();
    if (!e2e::privateterminals())
        GTEST_SKIP() << "no devpts instance of the test's own (needs root and mount namespaces)";
    std::string device = deviceof(s.pid());
    ASSERT_FALSE(device.empty());
    std::string outside = "/proc/" + std::to_string(::getppid()) + "/root/dev/pts";
    struct stat theirs{}, ours{};
    if (::stat(outside.c_str(), &theirs) != 0)
        GTEST_SKIP() << "the terminals of the process that started the test cannot be seen";
    ASSERT_EQ(::stat(device.c_str(), &ours), 0) << device;
    EXPECT_TRUE(S_ISCHR(ours.st_mode)) << device;
    EXPECT_NE(ours.st_dev, theirs.st_dev) << device << " is among the terminals outside the test";
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000");
}

// A device that cannot serve ends the program with status 1 before its log, and standard error
// names the device and the cause before the general message.
TEST_F(SerialLine, AMissingPortEndsTheProgramBeforeItsLog)
{
    fs::path regular = s.dirs().root / "not-a-tty";
    std::ofstream(regular) << "x";
    fs::path directory = s.dirs().root / "a-directory";
    fs::create_directory(directory);
    struct testcase {
        std::string device;
        std::string note; // after "fenneld-com: DEVICE: "
    };
    const testcase cases[] = {
        {"/nonexistent/ttyS9", "cannot open the serial port: No such file or directory"},
        {directory.string(), "cannot open the serial port: Is a directory"},
        {"/dev/null", "cannot set up the serial line: Inappropriate ioctl for device"},
        {regular.string(), "cannot set up the serial line: Inappropriate ioctl for device"},
    };
    for (const auto& c : cases) {
        server t{e2e::serialtarget()};
        ASSERT_TRUE(t.start({"FENNELD_COM2=" + c.device}, false));
        EXPECT_EQ(t.wait(), 1) << c.device;
        EXPECT_EQ(t.errors(), "fenneld-com: " + c.device + ": " + c.note +
                                  "\nfenneld-com: Unable to configure the serial port\n");
        EXPECT_FALSE(fs::exists(t.workpath("fenneld.log"))) << c.device;
    }
    // No device named, or an empty name: the default device, named as well.
    if (fs::exists("/dev/ttyS1"))
        return;
    for (std::string unnamed : {"FENNELD_COM2", "FENNELD_COM2="}) {
        server t{e2e::serialtarget()};
        ASSERT_TRUE(t.start({unnamed}, false));
        EXPECT_EQ(t.wait(), 1) << unnamed;
        EXPECT_EQ(t.errors(), "fenneld-com: /dev/ttyS1: cannot open the serial port: No such file or directory\n"
                              "fenneld-com: Unable to configure the serial port\n");
    }
}

// The device named on the command line is the one served; FENNELD_COM2 is then not looked at.
TEST(SerialDevice, TheDeviceNamedOnTheCommandLineIsServed)
{
    e2e::privateterminals();
    std::string device;
    auto made = std::make_shared<std::unique_ptr<client::link>>(client::openpseudoserial(device));
    ASSERT_TRUE(*made);
    e2e::target named{"com", {e2e::programpath("fenneld-com"), device},
                      [made](const e2e::place&, std::vector<std::string>& env) {
                          env.push_back("FENNELD_COM2=/nonexistent/ttyS9");
                          return std::move(*made);
                      }};
    server s{named};
    ASSERT_TRUE(s.start()) << s.errors();
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000");
}

// A user who may not open the device is told which group may: the device's own.
TEST(SerialDevice, APermissionRefusalNamesTheGroupThatOpensSerialLines)
{
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !dialout)
        GTEST_SKIP() << "needs root, to run the program as another user, and a group dialout";
    fs::path dir = fs::temp_directory_path() / ("fenneld-perm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    fs::path device = dir / "ttyUSB0";
    std::ofstream(device) << "";
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    fs::permissions(device, fs::perms(0660));
    e2e::target asnobody{"com",
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                          e2e::programpath("fenneld-com"), device.string()},
                         [](const e2e::place&, std::vector<std::string>&) {
                             std::string unused;
                             return client::openpseudoserial(unused);
                         }};
    server s{asnobody};
    ASSERT_TRUE(s.start({}, false));
    EXPECT_EQ(s.wait(), 1);
    EXPECT_EQ(s.errors(), "fenneld-com: " + device.string() +
                              ": cannot open the serial port: Permission denied\n"
                              "fenneld-com: serial lines are opened by the members of the group dialout: "
                              "sudo usermod -aG dialout $USER, then log in again\n"
                              "fenneld-com: Unable to configure the serial port\n");
    fs::remove_all(dir);
}

} // namespace
