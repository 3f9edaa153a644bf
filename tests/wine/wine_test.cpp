// The Windows programs under Wine: the status window as a user sees and uses it, the cable and
// serial programs serving the native client, and the start-up failures. The programs run in
// the prefix that the fixture wine_prepare made; Wine writes the log with text-mode line ends.
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/portfile.h"
#include "client/requests.h"
#include "client/transfers.h"
#include "resources/texts.h"
#include "tests/e2e/harness.h"
#include "tests/support/d64check.h"
#include "tests/wine/scratchdir.h"
#include "tests/wine/targets.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lines = std::vector<std::string>;

using winetests::cable;
using winetests::cabletarget;
using winetests::comtarget;
using winetests::helpersdir;
using winetests::startms;
using winetests::wineenv;

bool startwine(e2e::server& s) { return s.start({}, false) && s.waitlog("ready.\n", 1, startms); }

// The log file as the program wrote it.
std::string rawlog(const e2e::server& s)
{
    std::ifstream in(s.workpath("fenneld.log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log's lines; every line must end in "\r\n".
lines textlines(const std::string& log, bool& textmode)
{
    lines out;
    textmode = true;
    std::size_t at = 0;
    for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        if (end == at || log[end - 1] != '\r') {
            textmode = false;
            out.push_back(log.substr(at, end - at));
        } else {
            out.push_back(log.substr(at, end - at - 1));
        }
    }
    if (at < log.size())
        out.push_back(log.substr(at));
    return out;
}

// A helper program run to its end within a bound: its exit status (-1 when it had to be
// killed) and its standard output.
struct result {
    int status = -1;
    std::string output;
};

result run(const std::vector<std::string>& command, const std::vector<std::string>& extraenv, int timeoutms = 30000)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& extra : extraenv) {
        std::string name = extra.substr(0, extra.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=')) == name; });
        if (extra.find('=') != std::string::npos)
            env.push_back(extra);
    }
    std::vector<char*> argv, envp;
    for (auto& a : const_cast<std::vector<std::string>&>(command))
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ::close(out[0]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    // The end of the helper, not of its output, ends the wait: a Wine server or desktop that the
    // helper started keeps the pipe open long after.
    result r;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    int ws = 0;
    bool exited = false;
    auto drain = [&](int waitms) {
        pollfd p{out[0], POLLIN, 0};
        char buffer[4096];
        while (poll(&p, 1, waitms) > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            r.output.append(buffer, static_cast<std::size_t>(n));
            waitms = 0;
        }
    };
    while (!exited && std::chrono::steady_clock::now() < limit) {
        drain(20); // returns at once when the pipe has hung up
        exited = waitpid(child, &ws, WNOHANG) == child;
        if (!exited)
            std::this_thread::sleep_for(2ms);
    }
    drain(0);
    ::close(out[0]);
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &ws, 0);
        return r;
    }
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

void endwineserver() { run({WINE_SERVER, "-k"}, {"WINEPREFIX=" + winetests::prefix.string()}, 10000); }

// An X server without a screen, on a display number it picks itself. Wine keeps one desktop
// per session of its server, bound to the display of the program that made it: a window test
// starts and ends with no Wine server running, so its desktop is made on its own X server.
struct xserver {
    pid_t pid = -1;
    int display = -1;

    bool start()
    {
        endwineserver();
        int ready[2];
        if (pipe(ready) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            ::close(ready[0]);
            std::string fd = std::to_string(ready[1]);
            execl(XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(ready[1]);
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty())
            return false;
        display = std::stoi(number);
        return true;
    }

    ~xserver()
    {
        endwineserver();
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        int ws = 0;
        for (int i = 0; i < 300 && waitpid(pid, &ws, WNOHANG) != pid; ++i)
            std::this_thread::sleep_for(10ms);
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
        }
    }
};

bool sendcommand(client::link& l, std::uint8_t command) { return l.request() && l.put(command) && l.send(); }

// ---- The programs serve the native client ------------------------------------------------

class WineLink : public ::testing::TestWithParam<e2e::target> {};

INSTANTIATE_TEST_SUITE_P(Programs, WineLink,
                         ::testing::Values(cabletarget("fenneld-wa-lib", cable::clocked, 'A'),
                                           cabletarget("fenneld-wd-lib", cable::clocked, 'D'),
                                           cabletarget("fenneld-nib-lib", cable::nibble, 0), comtarget()),
                         e2e::targetname());

TEST_P(WineLink, ServesRequestsLogsInTextModeAndEndsOnSigint)
{
    e2e::server s(GetParam());
    ASSERT_TRUE(startwine(s)) << s.errors() << s.log();

    EXPECT_EQ(client::closechannel(s.link(), 2, true), 0x00);
    EXPECT_EQ(client::closechannel(s.link(), 3, false), 0x00);
    // A frame whose CRC is wrong gets no answer; the next request is served all the same.
    ASSERT_TRUE(client::sendframe(s.link(), std::vector<std::uint8_t>{0xC3, 0x02, 0x5C, 0x00}));
    s.link().settimeout(300);
    std::uint8_t answer = 0;
    EXPECT_FALSE(s.link().get(answer)) << "answered " << int(answer);
    s.link().settimeout(2000);
    ASSERT_TRUE(sendcommand(s.link(), 0x4E));
    ASSERT_TRUE(s.waitlog("ready.\n", 5, 10000)) << s.log();
    // An open whose header never comes: the link's deadline (the timer thread on Windows; the
    // read bound on the serial line) ends it, and the next request is served.
    ASSERT_TRUE(sendcommand(s.link(), 0x4F));
    EXPECT_TRUE(s.waitlog("Timeout.\n", 1, 5000)) << s.log();
    EXPECT_EQ(client::closechannel(s.link(), 4, false), 0x00);
    ASSERT_TRUE(s.waitlog("ready.\n", 7, 10000)) << s.log();

    bool textmode = false;
    EXPECT_EQ(textlines(rawlog(s), textmode),
              (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Close [2]", "ready.", "Close [3]", "ready.", "CRC error", "ready.",
                     "Unknown command 4E", "ready.", "Timeout.", "ready.", "Close [4]", "ready."}));
    EXPECT_TRUE(textmode) << "every log line ends in CR LF";

    // Without an X server there is no window: only the shutdown signal ends the program.
    EXPECT_EQ(s.stop(SIGINT, 15000), 0) << s.errors();
    auto all = textlines(rawlog(s), textmode);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "Terminated.");
}

// ---- The status window -------------------------------------------------------------------

struct control {
    int id;
    const char* kind;
    const char* style; // the low word: SS_LEFT, BS_DEFPUSHBUTTON, BS_GROUPBOX
    const char* text;  // nullptr: filled in by the program with what it serves
    const char* rect;  // dialog units: x,y wxh
};

// Dialog 101 in template order.
constexpr control dialog101[] = {
    {102, "Static", "0000", FENNELD_TEXT102, "8,10 120x8"},
    {103, "Static", "0000", FENNELD_TEXT103, "8,18 140x8"},
    {104, "Static", "0000", FENNELD_TEXT104, "8,26 140x8"},
    {105, "Static", "0000", FENNELD_TEXT105, "8,34 120x8"},
    {106, "Static", "0000", FENNELD_TEXT106, "8,50 140x8"},
    {107, "Static", "0000", FENNELD_TEXT107, "8,58 140x8"},
    {1000, "Button", "0001", FENNELD_BUTTON, "45,104 60x18"},
    {-1, "Button", "0007", "", "3,2 144x70"},
    {108, "Static", "0000", FENNELD_NODISK, "8,74 140x8"},
    {1001, "Button", "0000", FENNELD_NEXTDISK, "4,84 46x14"},
    {1002, "Button", "0000", FENNELD_PREVIOUSDISK, "52,84 46x14"},
    {1003, "Button", "0000", FENNELD_FIRSTDISK, "100,84 46x14"},
    // SS_NOPREFIX with SS_PATHELLIPSIS for the folder, SS_ENDELLIPSIS for the rest.
    {109, "Static", "8080", nullptr, "8,132 136x8"},
    {110, "Static", "4080", nullptr, "8,140 136x8"},
    {111, "Static", "4080", nullptr, "8,148 136x8"},
    {112, "Static", "4080", nullptr, "8,156 136x8"},
    {113, "Static", "4080", nullptr, "8,164 136x8"},
    {-1, "Button", "0007", "", "3,126 144x48"},
};

// Window styles, as the Windows headers number them.
constexpr unsigned long WS_POPUP_ = 0x80000000, WS_VISIBLE_ = 0x10000000, WS_CAPTION_ = 0x00C00000,
                        WS_SYSMENU_ = 0x00080000, WS_THICKFRAME_ = 0x00040000, WS_MINIMIZEBOX_ = 0x00020000,
                        WS_MAXIMIZEBOX_ = 0x00010000, DS_MODALFRAME_ = 0x80, DS_SETFONT_ = 0x40;

struct point {
    long x = -1, y = -1;
};

struct described {
    std::string caption, client;
    unsigned long style = 0;
    int visible = -1;
    point closebox, button; // screen pixels: the caption's close box, the button's centre
    lines controls;         // "id kind style "text" x,y wxh"
};

described describe(const std::vector<std::string>& env, const char* caption = FENNELD_CAPTION)
{
    described d;
    result r = run({WINE_LOADER, (helpersdir / "winpoke.exe").string(), "describe", caption}, env);
    std::istringstream text(r.output);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        char buffer[256] = "";
        long x, y, w, h;
        if (std::sscanf(line.c_str(), "caption \"%255[^\"]\"", buffer) == 1)
            d.caption = buffer;
        else if (std::sscanf(line.c_str(), "style %lx", &d.style) == 1)
            continue;
        else if (line.rfind("client ", 0) == 0)
            d.client = line.substr(7);
        else if (std::sscanf(line.c_str(), "visible %d", &d.visible) == 1)
            continue;
        else if (std::sscanf(line.c_str(), "closebox screen %ld,%ld", &d.closebox.x, &d.closebox.y) == 2)
            continue;
        else if (line.rfind("control ", 0) == 0) {
            std::size_t screen = line.find(" screen ");
            d.controls.push_back(line.substr(8, screen - 8));
            if (line.rfind("control 1000 ", 0) == 0 &&
                std::sscanf(line.c_str() + screen, " screen %ld,%ld %ldx%ld", &x, &y, &w, &h) == 4)
                d.button = {x + w / 2, y + h / 2};
        }
    }
    return d;
}

// A click of the mouse at a point of Wine's virtual desktop.
bool clickat(const std::vector<std::string>& env, point at)
{
    result desktop = run({XDOTOOL, "search", "--sync", "--name", "Wine desktop"}, env, 10000);
    std::string window = desktop.output.substr(0, desktop.output.find('\n'));
    if (desktop.status != 0 || window.empty())
        return false;
    return run({XDOTOOL, "mousemove", "--window", window, std::to_string(at.x), std::to_string(at.y), "click", "1"},
               env, 10000)
               .status == 0;
}

TEST(WineWindow, ShowsDialog101OnlyItsButtonEndsTheProgram)
{
    xserver x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    std::vector<std::string> env = wineenv(x.display);
    e2e::server s(cabletarget("fenneld-wa-lib", cable::clocked, 'A', x.display));
    ASSERT_TRUE(startwine(s)) << s.errors() << s.log();

    described d = describe(env);
    EXPECT_EQ(d.caption, FENNELD_CAPTION);
    constexpr unsigned long wanted = WS_POPUP_ | WS_VISIBLE_ | WS_CAPTION_ | WS_SYSMENU_ | DS_MODALFRAME_ | DS_SETFONT_;
    EXPECT_EQ(d.style & wanted, wanted) << std::hex << d.style;
    EXPECT_EQ(d.style & (WS_THICKFRAME_ | WS_MINIMIZEBOX_ | WS_MAXIMIZEBOX_), 0u) << std::hex << d.style;
    EXPECT_EQ(d.client, "50,50 150x176");
    EXPECT_EQ(d.visible, 1);
    // What is served, before any request and after one: the bytes of the status line read.
    auto expected = [&](const std::string& last, const std::string& moved) {
        std::map<int, std::string> served = {
            {109, "Folder: " + winetests::winpath(s.dirs().work)},
            {110, "Link: clocked-bit cable in wiring A"},
            {111, "Device: LPT1 (0x378), inpout32.dll"},
            {112, "Last: " + last},
            {113, "Bytes moved: " + moved},
        };
        lines all;
        for (const auto& c : dialog101)
            all.push_back(std::to_string(c.id) + " " + c.kind + " " + c.style + " \"" +
                          (c.text ? c.text : served[c.id]) + "\" " + c.rect);
        return all;
    };
    EXPECT_EQ(d.controls, expected("none yet", "0"));
    run({IMAGEMAGICK_IMPORT, "-window", "root", WINE_ARTIFACTS "/statuswindow.png"}, env, 20000);

    // The caption's close box and the close command do nothing: the server keeps serving.
    ASSERT_TRUE(clickat(env, d.closebox));
    ASSERT_EQ(run({WINE_LOADER, (helpersdir / "winpoke.exe").string(), "close", FENNELD_CAPTION}, env).status, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(s.running());
    EXPECT_EQ(describe(env).visible, 1);
    EXPECT_EQ(client::closechannel(s.link(), 5, true), 0x00);
    ASSERT_TRUE(s.waitlog("Close [5]\n", 1, 5000)) << s.log();
    client::session session{s.link()};
    std::string line;
    ASSERT_EQ(client::status(session, line), client::outcome::ok);
    std::string moved = std::to_string(line.size() + 1); // the line and its carriage return
    std::string last; // the log's last line of the request: the window shows it
    bool crlf = false;
    for (const auto& l : textlines(rawlog(s), crlf))
        if (l.rfind("Read [15]", 0) == 0)
            last = l;
    ASSERT_FALSE(last.empty()) << s.log();
    lines now;
    for (int tries = 0; tries < 20 && (now = describe(env).controls) != expected(last, moved); ++tries)
        std::this_thread::sleep_for(250ms);
    EXPECT_EQ(now, expected(last, moved)) << s.log();

    // The button: "Terminated." last, exit status 0.
    ASSERT_TRUE(clickat(env, d.button));
    EXPECT_EQ(s.wait(15000), 0) << s.errors();
    bool textmode = false;
    lines all = textlines(rawlog(s), textmode);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "Terminated.");
}

// The window's disk buttons step through autoswap.lst of the folder served: each change is
// logged, the disk's own file LOADs after it, and the line above the buttons names the disk.
TEST(WineWindow, ItsDiskButtonsChangeDisks)
{
    xserver x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    std::vector<std::string> env = wineenv(x.display);
    e2e::server s(cabletarget("fenneld-wa-lib", cable::clocked, 'A', x.display));
    for (int n = 1; n <= 3; ++n) {
        std::string name = "disk" + std::to_string(n);
        ASSERT_TRUE(d64::make(s.workpath(name + ".d64"), {{"part" + std::to_string(n), "PRG", name}}));
    }
    std::ofstream(s.workpath("autoswap.lst")) << "disk1.d64\r\ndisk2.d64\r\ndisk3.d64\r\n";
    ASSERT_TRUE(startwine(s)) << s.errors() << s.log();
    client::session session{s.link()};
    struct press {
        int button, disk;
    };
    // From no disk of the list, the next is the first and the previous of that the last.
    const press presses[] = {{1001, 1}, {1002, 3}, {1003, 1}};
    std::map<int, int> changes;
    for (const auto& [button, disk] : presses) {
        std::string n = std::to_string(disk);
        SCOPED_TRACE("button " + std::to_string(button));
        ASSERT_EQ(run({WINE_LOADER, (helpersdir / "winpoke.exe").string(), "click", FENNELD_CAPTION,
                       std::to_string(button)},
                      env)
                      .status,
                  0);
        ASSERT_TRUE(s.waitlog("Disk changed to \"disk" + n + ".d64/\" (" + n + " of 3).\n", ++changes[disk], 10000))
            << s.log();
        client::bytes data;
        std::uint8_t opened = 0;
        ASSERT_EQ(client::load(session, client::typed("part" + n), data, opened), client::outcome::ok);
        EXPECT_EQ(std::string(data.begin(), data.end()), "disk" + n);
    }
    bool named = false;
    for (const auto& c : describe(env).controls)
        named = named || c.rfind("108 Static 0000 \"Disk: disk1.d64 (1/3)\"", 0) == 0;
    EXPECT_TRUE(named) << ::testing::PrintToString(describe(env).controls);
    ASSERT_EQ(run({WINE_LOADER, (helpersdir / "winpoke.exe").string(), "click", FENNELD_CAPTION, "1000"}, env).status, 0);
    EXPECT_EQ(s.wait(15000), 0) << s.errors();
}

// ---- A full disk --------------------------------------------------------------------------

// The Windows program's SAVE onto a nearly full disk: a small tmpfs in a mount namespace of this
// test, with a Wine server started in it (Wine opens files in its server), ended afterwards.
// The block the host takes only in part is refused and leaves nothing of itself; the error
// channel tells '72, PARTITION FULL'; the next block follows the last acknowledged one.
TEST(WineFullDisk, ARefusedBlockLeavesTheFileAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a tmpfs";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace";
    endwineserver(); // one started outside this namespace would not see the mount
    struct wineserverend {
        ~wineserverend() { endwineserver(); }
    } atend;
    // The whole working directory is the small disk: Wine reports a mount point inside the
    // tree as a reparse point, which the drive treats as a link.
    e2e::server s(cabletarget("fenneld-wa-lib", cable::clocked, 'A'));
    fs::path disk = s.dirs().work;
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0);
    std::ofstream(disk / "filler", std::ios::binary) << std::string(36000, 'F');
    ASSERT_TRUE(s.start()) << s.errors();
    client::session session{s.link()};
    std::string line;

    ASSERT_EQ(client::openchannel(s.link(), 1, client::bytes{'B', 'I', 'G'}, false), client::opened_write);
    std::string acknowledged;
    bool refused = false;
    for (int block = 0; block < 20 && !refused; ++block) {
        client::bytes data(5000 + static_cast<std::size_t>(block), static_cast<std::uint8_t>('a' + block));
        auto w = client::writechannel(s.link(), 1, data, block % 2 == 1);
        ASSERT_TRUE(w && w->ack == 0x00 && w->status);
        if (*w->status == 0x00)
            acknowledged.append(data.begin(), data.end());
        else
            refused = *w->status == 0x02;
    }
    ASSERT_TRUE(refused) << "the disk never filled";
    // Until its close the SAVE is under a hidden name beside its own.
    auto ondisk = [&](const char* name = "big,prg") {
        std::ifstream in(disk / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(ondisk(".fenneld-1-big,prg") == acknowledged)
        << ondisk(".fenneld-1-big,prg").size() << " bytes for " << acknowledged.size() << " acknowledged";
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "72, PARTITION FULL,000,000,000") << s.log();

    fs::remove(disk / "filler");
    client::bytes last(3000, 'Z');
    auto w = client::writechannel(s.link(), 1, last, true);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x00);
    EXPECT_EQ(client::closechannel(s.link(), 1, false), 0x00);
    EXPECT_TRUE(ondisk() == acknowledged + std::string(3000, 'Z'));
    s.stop(SIGKILL);
    ::umount2(disk.c_str(), MNT_DETACH);
}

// ---- Host names --------------------------------------------------------------------------

// Bytes as the host names' helper takes and gives them.
std::string hex(std::string_view bytes)
{
    std::string text;
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

std::string unhex(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The Windows layer's host calls see a folder's names exactly as Linux holds them, UTF-8,
// whatever the ANSI code page can show; each name reaches its own file, and the names it makes
// are the ones Linux then holds. The file system folds case, for letters beyond ASCII too.
TEST(WineHostNames, ListReadCreateRenameRemoveKeepTheUtf8Names)
{
    struct hostentry {
        std::string name;
        char kind; // 'f' a file of the bytes "bytes of NAME", 'd' a directory
    };
    const std::vector<hostentry> folder = {
        {"plain,prg", 'f'}, {"café-Über,seq", 'f'}, {"Ωmega.prg", 'f'}, {"漢字,usr", 'f'},
        {"🎮 play,prg", 'f'}, {"GAME,prg", 'f'},    {"Ordner-ñ", 'd'},
    };
    auto bytesof = [](const std::string& name) { return "bytes of " + name; };
    winetests::scratchdir dir("fenneld-names");
    ASSERT_FALSE(dir.path.empty());
    std::map<std::string, std::string> listed;
    for (const auto& e : folder) {
        fs::path at = dir.path / e.name;
        if (e.kind == 'd')
            fs::create_directory(at);
        else
            std::ofstream(at, std::ios::binary) << bytesof(e.name);
    }
    // "KIND SIZE MTIME SIZE BYTES": the entry's kind, its size from the find data, its write time
    // in nanoseconds from 1970 (the host keeps 100 ns), lstat's size and the bytes read by name.
    for (const auto& e : folder) {
        struct stat status{};
        ASSERT_EQ(::stat((dir.path / e.name).c_str(), &status), 0);
        long long written = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec / 100 * 100;
        std::string size = std::to_string(bytesof(e.name).size());
        listed[e.name] = e.kind == 'd' ? "d 0 " + std::to_string(written) + " 0 -"
                                       : "f " + size + " " + std::to_string(written) + " " + size + " " +
                                             hex(bytesof(e.name));
    }
    const std::string made = "made on Windows\r\n\x1a";
    result r = run({WINE_LOADER, (helpersdir / "hostnames.exe").string(),
                    "chdir", hex(winetests::winpath(dir.path)), "list",
                    "create", hex("新しい-Ж,prg"), hex(made),
                    "create", hex("game,prg"), hex("not written"),
                    "rename", hex("Ωmega.prg"), hex("Ωmega-ß.prg"),
                    "rename", hex("plain,prg"), hex("CAFÉ-über,seq"),
                    "unlink", hex("漢字,usr"),
                    "mkdir", hex("新-Ж"),
                    "chdir", hex("Ordner-ñ"), "cwd"},
                   wineenv(-1));
    ASSERT_EQ(r.status, 0) << r.output;

    std::map<std::string, std::string> seen;
    lines steps;
    std::istringstream text(r.output);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("entry ", 0) == 0) {
            std::size_t space = line.find(' ', 6);
            seen[unhex(line.substr(6, space - 6))] = line.substr(space + 1);
        } else {
            steps.push_back(line);
        }
    }
    for (const char* dot : {".", ".."}) {
        EXPECT_EQ(seen[dot].substr(0, 2), "d ") << dot;
        seen.erase(dot);
    }
    // Wine gives a directory no size of its own; the files' sizes and bytes are Linux's.
    EXPECT_EQ(seen, listed);
    EXPECT_EQ(steps, (lines{"chdir ok", "list ok", "create ok", "create EEXIST", "rename ok", "rename EEXIST",
                            "unlink ok", "mkdir ok", "chdir ok",
                            "cwd " + hex(winetests::winpath(dir.path / "Ordner-ñ"))}));

    std::set<std::string> after;
    for (const auto& e : fs::directory_iterator(dir.path))
        after.insert(e.path().filename().string());
    EXPECT_EQ(after, (std::set<std::string>{"plain,prg", "café-Über,seq", "Ωmega-ß.prg", "🎮 play,prg", "GAME,prg",
                                            "Ordner-ñ", "新しい-Ж,prg", "新-Ж"}));
    EXPECT_EQ(slurp(dir.path / "新しい-Ж,prg"), made);
    EXPECT_EQ(slurp(dir.path / "Ωmega-ß.prg"), bytesof("Ωmega.prg"));
    EXPECT_EQ(slurp(dir.path / "GAME,prg"), bytesof("GAME,prg")) << "an O_EXCL create in another case writes nothing";
    EXPECT_EQ(slurp(dir.path / "plain,prg"), bytesof("plain,prg"));
    EXPECT_EQ(slurp(dir.path / "café-Über,seq"), bytesof("café-Über,seq"));
    EXPECT_TRUE(fs::is_directory(dir.path / "新-Ж"));
}

// ---- A served folder named beyond the code page ------------------------------------------

class WineFolder : public ::testing::TestWithParam<e2e::target> {};

INSTANTIATE_TEST_SUITE_P(Programs, WineFolder, ::testing::Values(cabletarget("fenneld-wa-lib", cable::clocked, 'A')),
                         e2e::targetname());

// The program serves the folder it starts in whatever its name: the log goes there, and a SAVE
// into a disk image there, which checks the image by its full path (the current directory's and
// its own) before every write, goes into the image and loads back.
TEST_P(WineFolder, ServesAFolderNamedOutsideTheCodePage)
{
    e2e::server s(GetParam());
    fs::path folder = s.dirs().root / "Spiele Ωmega 漢字 🎮";
    fs::create_directory(folder);
    fs::remove(s.dirs().work);
    fs::create_directory_symlink(folder, s.dirs().work); // the program's current directory is the folder itself
    std::ofstream(folder / "plain,prg", std::ios::binary) << "\x01\x08plain";
    ASSERT_TRUE(startwine(s)) << s.errors() << s.log();
    EXPECT_TRUE(fs::is_regular_file(folder / "fenneld.log"));

    client::session session{s.link()};
    std::string line;
    for (const char* command : {"n:games,01", "cd:games"}) {
        ASSERT_EQ(client::command(session, client::typed(command), line), client::outcome::ok)
            << command << ": " << line << "\n" << s.log();
        EXPECT_EQ(line, "00, OK,000,000,000") << command << "\n" << s.log();
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "games.d64"));
    client::bytes program(600, 0);
    for (std::size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint8_t openstatus = 0;
    EXPECT_EQ(client::save(session, client::typed("hello"), program, openstatus), client::outcome::ok)
        << int(openstatus) << "\n" << s.log();
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "00, OK,000,000,000") << s.log();
    client::bytes back;
    EXPECT_EQ(client::load(session, client::typed("hello"), back, openstatus), client::outcome::ok) << s.log();
    EXPECT_EQ(back, program);

    ASSERT_EQ(client::command(session, client::typed("cd_"), line), client::outcome::ok);
    EXPECT_EQ(client::load(session, client::typed("plain"), back, openstatus), client::outcome::ok) << s.log();
    EXPECT_EQ(std::string(back.begin(), back.end()), "\x01\x08plain");
    s.stop(SIGKILL);
}

// FENNELD_LOG naming a folder beyond the code page: the log goes there as fenneld.log (the
// variable read as UTF-16), and none is made in the folder served.
TEST_P(WineFolder, TheLogGoesToTheFolderFenneldLogNames)
{
    e2e::server s(GetParam());
    fs::path logs = s.dirs().root / "Protokolle Ωmega 漢字";
    fs::create_directory(logs);
    ASSERT_TRUE(s.start({"FENNELD_LOG=" + logs.string()}, false));
    fs::path log = logs / "fenneld.log";
    for (int waited = 0; slurp(log).find("ready.\r\n") == std::string::npos && waited < startms; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slurp(log).rfind("fenneld " FENNELD_EXPECTED_VERSION "\r\nready.\r\n", 0), 0u) << s.errors();
    client::session session{s.link()};
    std::string line;
    EXPECT_EQ(client::status(session, line), client::outcome::ok);
    EXPECT_EQ(line, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000");
    EXPECT_FALSE(fs::exists(s.workpath("fenneld.log")));
    s.stop(SIGKILL);
}

// ---- Start-up failures -------------------------------------------------------------------

// The help of a Windows program speaks of Windows: its window and keys, its readme, COM2; a
// wrong argument ends a program with status 2 before anything starts.
TEST(WineStartup, HelpSpeaksOfWindowsAndAWrongArgumentEndsWithTwo)
{
    std::vector<std::string> env = wineenv(-1);
    result help = run({WINE_LOADER, (winetests::mingwdir / "fenneld-com.exe").string(), "--help"}, env);
    EXPECT_EQ(help.status, 0);
    for (const char* said : {"[DEVICE]", "(default: COM2)", "Close Skylark", "Ctrl+C", "readme.txt"})
        EXPECT_NE(help.output.find(said), std::string::npos) << said << " in:\n" << help.output;
    for (const char* unsaid : {"SIGHUP", "SIGQUIT", "SIGTERM", "fenneld(1)", "FENNELD_COM2", "/dev/"})
        EXPECT_EQ(help.output.find(unsaid), std::string::npos) << unsaid << " in:\n" << help.output;
    EXPECT_EQ(run({WINE_LOADER, (winetests::mingwdir / "fenneld-wa-lib.exe").string(), "-x"}, env).status, 2);
}

TEST(WineStartup, NoInpout32EndsWithErrMessageAndNoLog)
{
    e2e::server s(cabletarget("fenneld-wa-lib", cable::clocked, 'A', -1, false));
    ASSERT_TRUE(s.start({}, false));
    EXPECT_EQ(s.wait(startms), 1);
    EXPECT_NE(s.errors().find("fenneld-wa-lib: cannot load inpout32.dll: No such file or directory\n"
                              "fenneld-wa-lib: LoadLibrary Failed.\n: No such file or directory\n"),
              std::string::npos)
        << s.errors();
    EXPECT_FALSE(fs::exists(s.workpath("fenneld.log")));
}

TEST(WineStartup, PortFileThatCannotBeMappedEndsWithItsPathAndNoLog)
{
    e2e::server s(cabletarget("fenneld-wa-lib", cable::clocked, 'A'));
    ASSERT_TRUE(s.start({"FENNELD_PORTFILE=Z:\\nonexistent\\port"}, false));
    EXPECT_EQ(s.wait(startms), 1);
    EXPECT_NE(s.errors().find("fenneld-wa-lib: virtual cable: port file 'Z:\\nonexistent\\port': "), std::string::npos)
        << s.errors();
    EXPECT_FALSE(fs::exists(s.workpath("fenneld.log")));
}

// Where the ports are not open to them (as under Wine, or on Windows without a port driver),
// the -io programs end at start-up, before the log, saying what they need: never a crash in
// the first request.
TEST(WineStartup, PortInstructionsWithoutTheRightEndWithWhatTheyNeed)
{
    for (const char* program : {"fenneld-wa-io", "fenneld-nib-io"}) {
        e2e::server s(cabletarget(program, cable::clocked, 'A', -1, false));
        ASSERT_TRUE(s.start({}, false)) << program;
        EXPECT_EQ(s.wait(startms), 1) << program << ": " << s.errors();
        EXPECT_NE(s.errors().find(std::string(program) + ": ports 0x378 to 0x37A: privileged instruction: this "
                                  "program needs a port driver that opens the ports to it; without one, use the "
                                  "-lib program with inpout32.dll (see readme.txt)\n"),
                  std::string::npos)
            << program << ": " << s.errors();
        EXPECT_FALSE(fs::exists(s.workpath("fenneld.log"))) << program;
    }
}

// The Windows server holds its port file as the POSIX one does: a second server ends at
// start-up, and the native initport sees the hold and leaves the file alone.
TEST(WineStartup, ASecondServerOnAHeldPortFileEndsAndInitportRefuses)
{
    e2e::server first(cabletarget("fenneld-wa-lib", cable::clocked, 'A'));
    ASSERT_TRUE(first.start()) << first.errors();
    fs::path portfile = first.dirs().root / "port";
    e2e::server second(cabletarget("fenneld-wa-lib", cable::clocked, 'A'));
    ASSERT_TRUE(second.start({"FENNELD_PORTFILE=" + winetests::winpath(portfile)}, false));
    EXPECT_EQ(second.wait(startms), 1);
    EXPECT_NE(second.errors().find("fenneld-wa-lib: virtual cable: port file '" + winetests::winpath(portfile) +
                                   "': in use by another server\n"),
              std::string::npos)
        << second.errors();
    errno = 0;
    EXPECT_FALSE(client::createportfile(portfile.string()));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(fs::file_size(portfile), 4096u);
    EXPECT_EQ(client::closechannel(first.link(), 3, false), 0x00) << "the first serves on";
}

TEST(WineStartup, NoCom2ShowsTheErrorBoxThenEndsWithStatusOneAndNoLog)
{
    xserver x;
    ASSERT_TRUE(x.start()) << "Xvfb did not start";
    std::vector<std::string> env = wineenv(x.display);
    e2e::server s(comtarget(false));
    ASSERT_TRUE(s.start({"DISPLAY=:" + std::to_string(x.display)}, false));

    described box = describe(env, "Error");
    EXPECT_EQ(box.caption, "Error");
    bool shown = false;
    for (const auto& c : box.controls)
        shown = shown || c.find("\"Unable to configure the serial port\"") != std::string::npos;
    EXPECT_TRUE(shown) << ::testing::PrintToString(box.controls);
    run({IMAGEMAGICK_IMPORT, "-window", "root", WINE_ARTIFACTS "/errorbox.png"}, env, 20000);
    EXPECT_TRUE(s.running()) << "the box waits for its OK";

    ASSERT_EQ(run({WINE_LOADER, (helpersdir / "winpoke.exe").string(), "click", "Error", "1"}, env).status, 0);
    EXPECT_EQ(s.wait(startms), 1);
    EXPECT_NE(s.errors().find("fenneld-com: Unable to configure the serial port\n"), std::string::npos) << s.errors();
    EXPECT_FALSE(fs::exists(s.workpath("fenneld.log")));
}

} // namespace
