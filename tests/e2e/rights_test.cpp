// Where a server writes and with whose rights: a read-only folder served with its log kept
// elsewhere, and an -io program, which needs root for its ports, serving as the user who ran it
// through sudo.
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/listing.h"
#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::server;
using client::typed;
namespace fs = e2e::fs;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Until the file holds text; false after the bound.
bool waitfor(const fs::path& path, const std::string& text)
{
    for (int i = 0; i < 1000; ++i) {
        if (contents(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string text(const client::bytes& b) { return {b.begin(), b.end()}; }

// LOAD as the Commodore does: the bytes, or the status line that refused them.
std::string load(client::session& session, const std::string& name)
{
    client::bytes data;
    std::uint8_t opened = 0;
    if (client::load(session, typed(name), data, opened) == client::outcome::ok)
        return text(data);
    std::string line;
    client::status(session, line);
    return "refused: " + line;
}

std::string save(client::session& session, const std::string& name, const std::string& data)
{
    std::uint8_t opened = 0;
    client::bytes bytes(data.begin(), data.end());
    std::string line;
    client::save(session, typed(name), bytes, opened);
    client::status(session, line);
    return line;
}

std::string command(client::session& session, const std::string& text)
{
    std::string line;
    client::command(session, typed(text), line);
    return line;
}

// The folder of a test made read-only as a mount is (a CD-ROM, a share kept read-only): a bind
// mount in a mount namespace of the test's own, undone before the server's folders are removed.
struct readonlymount {
    explicit readonlymount(const fs::path& folder) : path(folder)
    {
        static const bool own = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        made = own && ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (made && ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(path.c_str(), MNT_DETACH);
            made = false;
        }
    }
    ~readonlymount()
    {
        if (made)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    fs::path path;
    bool made = false;
};

// FENNELD_LOG naming a folder outside the one served, which is mounted read-only: LOAD works,
// SAVE answers as a write-protected disk does and leaves nothing, and the log is in that folder.
// A file named fenneld.log in the folder served is no log of this server's: it loads.
TEST(LogElsewhere, AReadOnlyFolderIsServedWithItsLogInAnotherFolder)
{
    server s{e2e::clockedtarget("fenneld-wa-lib", 'A')};
    std::ofstream(s.workpath("game,prg")) << "GAME";
    std::ofstream(s.workpath("fenneld.log")) << "an old log";
    fs::path logs = s.dirs().root / "logs";
    fs::create_directory(logs);
    readonlymount readonly{s.dirs().work};
    if (!readonly.made)
        GTEST_SKIP() << "a read-only mount needs root and mount namespaces";
    ASSERT_TRUE(s.start({"FENNELD_LOG=" + logs.string()}, false));
    ASSERT_TRUE(waitfor(logs / "fenneld.log", "ready.\n")) << s.errors();
    client::session session{s.link()};
    EXPECT_EQ(load(session, "game"), "GAME");
    EXPECT_EQ(save(session, "new", "NEW"), "26, WRITE PROTECT ON,000,000,000");
    EXPECT_EQ(load(session, "fenneld"), "an old log"); // listed as FENNELD, type LOG
    EXPECT_EQ(s.stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(s.workpath("new,prg")));
    EXPECT_EQ(contents(s.workpath("fenneld.log")), "an old log");
    std::string log = contents(logs / "fenneld.log");
    EXPECT_EQ(log.rfind("fenneld " FENNELD_EXPECTED_VERSION "\nready.\n", 0), 0u) << log;
    EXPECT_NE(log.find("Open [0]: \"game,prg\""), std::string::npos) << log;
    EXPECT_NE(log.find("Terminated.\n"), std::string::npos) << log;
}

// FENNELD_LOG naming a file inside the tree served, under a name of its own: no listing shows it
// and no name reaches it, as with the log in its usual place.
TEST(LogElsewhere, ALogInsideTheTreeIsNoFileOfTheDrive)
{
    server s{e2e::clockedtarget("fenneld-wa-lib", 'A')};
    fs::create_directory(s.workpath("logs"));
    std::ofstream(s.workpath("logs") / "other.seq") << "OTHER";
    fs::path log = s.workpath("logs") / "serve.log";
    ASSERT_TRUE(s.start({"FENNELD_LOG=" + log.string()}, false));
    ASSERT_TRUE(waitfor(log, "ready.\n")) << s.errors();
    client::session session{s.link()};
    EXPECT_EQ(command(session, "cd:logs"), "00, OK,000,000,000");
    client::bytes listing;
    std::uint8_t opened = 0;
    ASSERT_EQ(client::load(session, typed("$"), listing, opened), client::outcome::ok);
    auto program = client::decodebasic(listing);
    ASSERT_TRUE(program);
    std::string lines;
    for (const auto& line : program->lines)
        lines += client::listline(line) + "\n";
    EXPECT_NE(lines.find("\"OTHER\""), std::string::npos) << lines;
    EXPECT_EQ(lines.find("SERVE"), std::string::npos) << lines;
    EXPECT_EQ(load(session, "serve.log"), "refused: 62, FILE NOT FOUND,000,000,000");
    EXPECT_FALSE(fs::exists(s.workpath("fenneld.log")));
}

constexpr uid_t nobody = 65534;

// Root is for the ports alone: an -io program that root runs serves as the user who ran sudo,
// or without sudo as the folder's owner. Its SAVEs and its log are that user's, and a file only
// root may read stays unread, reached through CD// and a path. A -lib program run by root keeps
// root (it is not asked to give it up): the file is within a root server's reach.
TEST(RootGivenUp, AnIoProgramServesAsTheUserItRunsFor)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    e2e::target io = e2e::clockedtarget("fenneld-wa-io", 'A');
    io.command[0] = FENNELD_VIRTUALIO;
    struct testcase {
        const char* what;
        e2e::target program;
        std::vector<std::string> env;
        uid_t serves; // the owner of what it writes
        bool reaches; // the root-only file
    };
    const testcase cases[] = {
        {"-io through sudo", io, {"SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody"}, nobody, false},
        {"-io by root, the folder nobody's", io, {"SUDO_UID", "SUDO_GID", "SUDO_USER"}, nobody, false},
        {"-lib by root", e2e::clockedtarget("fenneld-wa-lib", 'A'), {"SUDO_UID", "SUDO_GID"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server s{c.program};
        fs::path vault = s.dirs().root / "vault";
        fs::create_directory(vault);
        std::ofstream(vault / "secret") << "SECRET";
        ASSERT_EQ(::chmod((vault / "secret").c_str(), 0600), 0);
        ASSERT_EQ(::chmod(s.dirs().root.c_str(), 0755), 0);
        ASSERT_EQ(::chown(s.dirs().work.c_str(), nobody, nobody), 0);
        ASSERT_TRUE(s.start(c.env)) << s.errors();
        client::session session{s.link()};
        EXPECT_EQ(save(session, "mine", "MINE"), "00, OK,000,000,000");
        struct stat saved{}, log{};
        ASSERT_EQ(::stat(s.workpath("mine,prg").c_str(), &saved), 0);
        EXPECT_EQ(saved.st_uid, c.serves);
        EXPECT_EQ(saved.st_gid, c.serves);
        ASSERT_EQ(::stat(s.workpath("fenneld.log").c_str(), &log), 0);
        EXPECT_EQ(log.st_uid, c.serves);
        if (c.serves != 0) { // nobody's own group alone: none of root's kept
            std::string status = contents("/proc/" + std::to_string(s.pid()) + "/status");
            EXPECT_NE(status.find("\nGroups:\t65534 \n"), std::string::npos) << status;
        }
        EXPECT_EQ(command(session, "cd//"), "00, OK,000,000,000");
        std::string secret = load(session, (vault.relative_path() / "secret").string());
        if (c.reaches)
            EXPECT_EQ(secret, "SECRET");
        else
            EXPECT_EQ(secret, "refused: 27, ACCESS DENIED,000,000,000");
    }
}

// Without root, through the capability its file was given (setcap cap_sys_rawio+ep), an -io
// program keeps no capability once the ports are open, and serves.
TEST(RootGivenUp, AProgramGivenThePortCapabilityGivesItUp)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv";
    std::string folder = (fs::temp_directory_path() / "fenneld-capable-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(folder.data()));
    struct removed {
        fs::path path;
        ~removed() { fs::remove_all(path); }
    } atend{folder};
    fs::path copy = fs::path(folder) / "fenneld-wa-io";
    fs::copy_file(FENNELD_VIRTUALIO, copy);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (std::system(("setcap cap_sys_rawio+ep " + copy.string() + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no setcap, or no file capabilities here";
    e2e::target t = e2e::clockedtarget("fenneld-wa-io", 'A');
    t.command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", copy.string()};
    t.connect = [connect = std::move(t.connect)](const e2e::place& p, std::vector<std::string>& env) {
        auto l = connect(p, env);
        bool given = ::chmod(p.root.c_str(), 0755) == 0 && ::chmod((p.root / "port").c_str(), 0666) == 0 &&
                     ::chown(p.work.c_str(), nobody, nobody) == 0;
        return given ? std::move(l) : nullptr;
    };
    server s{t};
    ASSERT_TRUE(s.start()) << s.errors();
    std::string status = contents("/proc/" + std::to_string(s.pid()) + "/status");
    EXPECT_NE(status.find("\nCapPrm:\t0000000000000000\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nCapEff:\t0000000000000000\n"), std::string::npos) << status;
    client::session session{s.link()};
    EXPECT_EQ(save(session, "mine", "MINE"), "00, OK,000,000,000");
}

// The real fenneld-wa-io through sudo, where this machine grants port rights: the rights stay
// with the process when it gives root up, so it goes on reading its ports (a port instruction
// without them would end it with SIGSEGV) as the user who ran sudo.
TEST(RootGivenUp, ThePortRightsStayThroughTheChangeOfUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    server s{e2e::clockedtarget("fenneld-wa-io", 'A')};
    ASSERT_EQ(::chmod(s.dirs().root.c_str(), 0755), 0);
    ASSERT_EQ(::chown(s.dirs().work.c_str(), nobody, nobody), 0);
    ASSERT_TRUE(s.start({"LD_LIBRARY_PATH", "SUDO_UID=65534", "SUDO_GID=65534", "SUDO_USER=nobody"}, false));
    for (int i = 0; i < 1000 && s.running() && s.count("ready.\n") == 0; ++i)
        std::this_thread::sleep_for(5ms);
    if (!s.running()) {
        ASSERT_EQ(s.wait(), 1) << s.errors();
        ASSERT_EQ(s.errors().rfind("fenneld-wa-io: ioperm: ", 0), 0u) << s.errors();
        GTEST_SKIP() << "this machine refuses port rights: " << s.errors();
    }
    std::this_thread::sleep_for(300ms); // the idle loop reads the status port all along
    EXPECT_TRUE(s.running()) << s.errors();
    std::string status = contents("/proc/" + std::to_string(s.pid()) + "/status");
    EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    struct stat log{};
    ASSERT_EQ(::stat(s.workpath("fenneld.log").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, nobody);
    EXPECT_EQ(s.stop(SIGTERM), 0);
}

} // namespace
