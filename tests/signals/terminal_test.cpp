// The status panel on a terminal, as a user meets it: Ctrl-Z and fg, closing the terminal
// window, and the signals that end a program. The program runs on a pseudo-terminal that the
// test holds, started by a small job-control shell of the test's own, so that its process
// group is in the foreground and can be stopped, as under a real shell.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"
#include "tests/support/d64check.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string caption = "Skylark fennel " FENNELD_EXPECTED_VERSION;

// The shell's job: a shell that the terminal hangs up on passes the hang-up on to its jobs.
volatile pid_t job = 0;
void forwardhangup(int) { ::kill(-job, SIGHUP); }
const std::string showcursor = "\033[?25h";

class terminalrun {
public:
    ~terminalrun()
    {
        if (program > 0)
            ::kill(program, SIGKILL);
        if (shell > 0) {
            ::kill(shell, SIGKILL);
            ::waitpid(shell, nullptr, 0);
        }
        for (int fd : {master, slave, events, commands})
            if (fd >= 0)
                ::close(fd);
        std::error_code ignored;
        if (!where.root.empty())
            fs::remove_all(where.root, ignored);
    }

    bool start(const e2e::target& t)
    {
        std::string pattern = (fs::temp_directory_path() / "fenneld-tty-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return false;
        where.root = pattern;
        where.work = where.root / "work";
        fs::create_directory(where.work);
        std::vector<std::string> linkenv;
        link = t.connect(where, linkenv);
        if (!link)
            return false;

        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        std::string slavepath = ::ptsname(master);
        winsize size{24, 80, 0, 0};
        ::ioctl(master, TIOCSWINSZ, &size);
        // Held by the test too, so the terminal's settings outlive the program.
        slave = ::open(slavepath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);

        // Everything the children need is made before fork.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("FENNELD_", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
                env.push_back(entry);
        }
        env.insert(env.end(), linkenv.begin(), linkenv.end());
        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> command = t.command;
        for (auto& a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string workdir = where.work.string();
        int errfd = ::open((where.root / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int up[2], down[2], go[2];
        if (errfd < 0 || ::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return false;

        shell = ::fork();
        if (shell == 0) {
            // The shell: leads the terminal's session, runs the program as its foreground job,
            // reports what becomes of it and brings it back on request.
            ::setsid();
            // Only the test holds the terminal's master (closing it is the window closing) and
            // the other ends of the links (unplugging them is a hang-up): the shell keeps none.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != up[1] && fd != down[0] && fd != go[0] && fd != go[1] && fd != errfd)
                    ::close(fd);
            int tty = ::open(slavepath.c_str(), O_RDWR);
            ::ioctl(tty, TIOCSCTTY, 0);
            ::signal(SIGTTOU, SIG_IGN);
            ::signal(SIGHUP, SIG_IGN);
            pid_t child = ::fork();
            job = child;
            if (child == 0) {
                ::setpgid(0, 0);
                ::signal(SIGTTOU, SIG_DFL);
                ::signal(SIGHUP, SIG_DFL);
                char ready = 0;
                if (::read(go[0], &ready, 1) != 1 || ::chdir(workdir.c_str()) != 0 || ::dup2(tty, 0) < 0 ||
                    ::dup2(tty, 1) < 0 || ::dup2(errfd, 2) < 0)
                    ::_exit(126);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::setpgid(child, child);
            ::tcsetpgrp(tty, child);
            ::signal(SIGHUP, forwardhangup);
            [[maybe_unused]] auto n = ::write(up[1], &child, sizeof child);
            n = ::write(go[1], "g", 1);
            for (;;) {
                pollfd in{down[0], POLLIN, 0};
                if (::poll(&in, 1, 5) > 0) {
                    char c = 0;
                    if (::read(down[0], &c, 1) == 1 && c == 'f') {
                        ::tcsetpgrp(tty, child);
                        ::kill(-child, SIGCONT);
                    }
                }
                int ws = 0;
                pid_t got = ::waitpid(child, &ws, WNOHANG | WUNTRACED | WCONTINUED);
                if (got != child)
                    continue;
                char report[2] = {0, 0};
                if (WIFSTOPPED(ws)) {
                    report[0] = 'S';
                } else if (WIFCONTINUED(ws)) {
                    report[0] = 'C';
                } else {
                    report[0] = 'E';
                    report[1] = static_cast<char>(WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws));
                }
                n = ::write(up[1], report, 2);
                if (report[0] == 'E')
                    ::_exit(0);
            }
        }
        ::close(errfd);
        ::close(up[1]);
        ::close(down[0]);
        ::close(go[0]);
        ::close(go[1]);
        events = up[0];
        commands = down[1];
        if (shell < 0 || !readfull(&program, sizeof program, 5000))
            return false;
        return true;
    }

    // The next report of the shell: 'S' stopped, 'C' continued, 'E' ended (status in code).
    std::optional<char> event(int& code, int timeoutms = 5000)
    {
        char report[2];
        if (!readfull(report, 2, timeoutms))
            return std::nullopt;
        code = static_cast<unsigned char>(report[1]);
        return report[0];
    }

    // What the program has drawn on the terminal; read on while waiting for text to appear
    // after position from.
    bool waitscreen(const std::string& text, std::size_t from, int timeoutms = 5000)
    {
        auto limit = clock_type::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            drain(20);
            if (screen.find(text, from) != std::string::npos)
                return true;
            if (clock_type::now() >= limit)
                return false;
        }
    }
    void drain(int timeoutms)
    {
        pollfd out{master, POLLIN, 0};
        char chunk[4096];
        while (master >= 0 && ::poll(&out, 1, timeoutms) > 0) {
            ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            screen.append(chunk, static_cast<std::size_t>(n));
            timeoutms = 0;
        }
    }

    void type(const std::string& keys) { ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    void fg() { ASSERT_EQ(::write(commands, "f", 1), 1); }
    void hangup()
    {
        ::close(master);
        master = -1;
    }

    // Raw keys for the panel: no line editing and no echo.
    bool keysraw() const
    {
        termios t{};
        return ::tcgetattr(slave, &t) == 0 && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO);
    }
    bool keyscooked() const
    {
        termios t{};
        return ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    }
    bool waitraw(int timeoutms = 5000)
    {
        auto limit = clock_type::now() + std::chrono::milliseconds(timeoutms);
        while (!keysraw()) {
            if (clock_type::now() >= limit)
                return false;
            drain(10);
        }
        return true;
    }

    std::vector<std::string> loglines() const
    {
        std::ifstream in(where.work / "fenneld.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Wait until the log holds the line count times.
    bool waitlogcount(const std::string& line, int count, int timeoutms = 5000) const
    {
        auto limit = clock_type::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            auto lines = loglines();
            if (std::count(lines.begin(), lines.end(), line) >= count)
                return true;
            if (clock_type::now() >= limit)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }
    fs::path work() const { return where.work; }
    bool waitlog(const std::string& line, int timeoutms = 5000) const
    {
        auto limit = clock_type::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            for (const auto& l : loglines())
                if (l == line)
                    return true;
            if (clock_type::now() >= limit)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    std::string screen;
    pid_t program = -1;
    std::unique_ptr<client::link> link;

private:
    bool readfull(void* into, std::size_t size, int timeoutms)
    {
        auto* at = static_cast<char*>(into);
        auto limit = clock_type::now() + std::chrono::milliseconds(timeoutms);
        while (size > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - clock_type::now()).count();
            pollfd in{events, POLLIN, 0};
            drain(0); // the program must never block on a full terminal
            if (left <= 0 || ::poll(&in, 1, static_cast<int>(left < 20 ? left : 20)) < 0)
                return false;
            if (!(in.revents & POLLIN))
                continue;
            ssize_t n = ::read(events, at, size);
            if (n <= 0)
                return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    e2e::place where;
    pid_t shell = -1;
    int master = -1, slave = -1, events = -1, commands = -1;
};

e2e::target cable() { return e2e::clockedtarget("fenneld-wa-lib", 'A'); }

TEST(Panel, CtrlZGivesTheTerminalBackAndFgTakesItAgain)
{
    terminalrun t;
    ASSERT_TRUE(t.start(cable()));
    ASSERT_TRUE(t.waitscreen(caption, 0)) << t.screen;
    ASSERT_TRUE(t.waitlog("ready."));
    EXPECT_TRUE(t.waitraw());

    std::size_t mark = t.screen.size();
    t.type("\x1a"); // Ctrl-Z
    int code = 0;
    ASSERT_EQ(t.event(code), 'S');
    EXPECT_TRUE(t.keyscooked()) << "a stopped program leaves the terminal as it found it";
    EXPECT_TRUE(t.waitscreen(showcursor, mark, 1000)) << "the cursor is shown again";

    mark = t.screen.size();
    t.fg();
    ASSERT_EQ(t.event(code), 'C');
    EXPECT_TRUE(t.waitscreen(caption, mark)) << "the panel is drawn again";
    EXPECT_TRUE(t.waitraw()) << "the panel takes its keys again";
    EXPECT_EQ(client::closechannel(*t.link, 3, false), 0x00) << "the server serves on";
    // A SAVE left open: the button closes it as a CLOSE would before the program ends.
    ASSERT_EQ(client::openchannel(*t.link, 1, client::typed("kept"), false), client::opened_write);
    auto w = client::writechannel(*t.link, 1, client::bytes{'K', 'E', 'P', 'T'}, false);
    ASSERT_TRUE(w && w->status == 0x00);

    t.type("C"); // the button, without Enter
    ASSERT_EQ(t.event(code), 'E');
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(t.keyscooked());
    auto lines = t.loglines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Close [1] at the stop");
    EXPECT_EQ(lines.back(), "Terminated.");
}

// The panel's keys change disks: N, P and F step through autoswap.lst of the folder served, each
// change is logged and shown, and each disk's own file LOADs after it.
TEST(Panel, ItsKeysChangeDisks)
{
    terminalrun t;
    ASSERT_TRUE(t.start(cable()));
    ASSERT_TRUE(t.waitlog("ready."));
    ASSERT_TRUE(t.waitraw());
    for (int n = 1; n <= 3; ++n) {
        std::string name = "disk" + std::to_string(n);
        ASSERT_TRUE(d64::make(t.work() / (name + ".d64"), {{"part" + std::to_string(n), "PRG", name}}));
    }
    std::ofstream(t.work() / "autoswap.lst") << "disk1.d64\ndisk2.d64\ndisk3.d64\n";
    client::session session{*t.link};
    struct press {
        const char* key;
        int disk;
    };
    // From no disk of the list, N enters the first.
    const press presses[] = {{"n", 1}, {"N", 2}, {"p", 1}, {"p", 3}, {"f", 1}};
    std::map<int, int> changes;
    for (const auto& [key, disk] : presses) {
        SCOPED_TRACE(std::string("key ") + key);
        std::string n = std::to_string(disk);
        std::size_t mark = t.screen.size();
        t.type(key);
        ASSERT_TRUE(t.waitlogcount("Disk changed to \"disk" + n + ".d64/\" (" + n + " of 3).", ++changes[disk]));
        EXPECT_TRUE(t.waitscreen("Disk:   disk" + n + ".d64 (" + n + "/3)", mark)) << t.screen.substr(mark);
        client::bytes data;
        std::uint8_t opened = 0;
        ASSERT_EQ(client::load(session, client::typed("part" + n), data, opened), client::outcome::ok);
        EXPECT_EQ(std::string(data.begin(), data.end()), "disk" + n);
    }
    t.type("C");
    int code = -1;
    ASSERT_EQ(t.event(code), 'E');
    EXPECT_EQ(code, 0);
}

// Closing the terminal window (the terminal hangs up: SIGHUP), SIGHUP, SIGQUIT and SIGTERM all
// end the program as its button does, with the terminal given back.
TEST(Panel, ShutdownSignalsAndAClosedTerminalEndItCleanly)
{
    struct ending {
        const char* what;
        int sig; // 0: the terminal is closed
    };
    const ending endings[] = {
        {"SIGHUP", SIGHUP}, {"SIGQUIT", SIGQUIT}, {"SIGTERM", SIGTERM}, {"terminal closed", 0}};
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        terminalrun t;
        ASSERT_TRUE(t.start(cable()));
        ASSERT_TRUE(t.waitscreen(caption, 0)) << t.screen;
        ASSERT_TRUE(t.waitlog("ready."));
        ASSERT_TRUE(t.waitraw());
        std::size_t mark = t.screen.size();
        if (e.sig)
            ASSERT_EQ(::kill(t.program, e.sig), 0);
        else
            t.hangup();
        int code = -1;
        ASSERT_EQ(t.event(code), 'E');
        EXPECT_EQ(code, 0);
        ASSERT_FALSE(t.loglines().empty());
        EXPECT_EQ(t.loglines().back(), "Terminated.");
        if (e.sig) {
            EXPECT_TRUE(t.keyscooked());
            EXPECT_TRUE(t.waitscreen(showcursor, mark, 1000));
        }
    }
}

} // namespace

namespace {

// The serial line's state on the panel: up, down while unplugged, up again once it is back.
TEST(Panel, ShowsTheSerialLinesState)
{
    e2e::pluggableline line;
    terminalrun t;
    ASSERT_TRUE(t.start(line.serial()));
    ASSERT_TRUE(t.waitscreen(caption, 0)) << t.screen;
    EXPECT_TRUE(t.waitscreen("line up", 0)) << t.screen;
    std::size_t mark = t.screen.size();
    line.unplug();
    EXPECT_TRUE(t.waitscreen("LINE DOWN", mark)) << t.screen.substr(mark);
    mark = t.screen.size();
    ASSERT_TRUE(line.plug());
    EXPECT_TRUE(t.waitscreen("line up", mark)) << t.screen.substr(mark);
    t.type("C");
    int code = -1;
    ASSERT_EQ(t.event(code), 'E');
    EXPECT_EQ(code, 0);
}

// A line that can never come back (a pseudo-terminal's own node) ends the program from the
// worker: the terminal is given back all the same, with exit status 1.
TEST(Panel, ALineThatCannotComeBackEndsItWithTheTerminalGivenBack)
{
    e2e::pluggableline line;
    terminalrun t;
    ASSERT_TRUE(t.start(line.serial(true)));
    ASSERT_TRUE(t.waitscreen("line up", 0)) << t.screen;
    ASSERT_TRUE(t.waitraw());
    std::size_t mark = t.screen.size();
    line.unplug();
    int code = -1;
    ASSERT_EQ(t.event(code), 'E');
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(t.keyscooked()) << "the terminal is as the program found it";
    EXPECT_TRUE(t.waitscreen(showcursor, mark, 1000)) << "the cursor is shown again";
    ASSERT_FALSE(t.loglines().empty());
    EXPECT_EQ(t.loglines().back().rfind("Serial line gone: ", 0), 0u) << t.loglines().back();
}

} // namespace
