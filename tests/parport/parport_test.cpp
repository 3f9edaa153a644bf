// The real cable's inpout32.dll: its register mapping over a fake ppdev device, and its load-time
// failure when there is no port to claim (this machine has no parallel port).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/parport.h"

namespace fs = std::filesystem;

namespace {

// One ioctl as the fake device saw it. value is the byte passed for a write, and -1 for a read or
// when there was no argument. The defaulted comparison lets a test match the whole list, so an
// extra, missing or reordered ioctl fails it.
struct call {
    unsigned long request;
    int value;
    bool operator==(const call&) const = default;
};

std::vector<call> calls;
unsigned char devicevalue = 0; // what the fake device returns on a read
int failwith = 0;              // errno the fake device fails with, 0: succeeds

// Just a number for the fake to recognise; no file is opened for it.
constexpr int fakefd = 42;

// Stands in for ioctl: a read stores devicevalue through the argument, and a failure sets errno
// and returns -1. Failing calls are recorded too.
int fakeioctl(int fd, unsigned long request, void* argument)
{
    EXPECT_EQ(fd, fakefd);
    auto* byte = static_cast<unsigned char*>(argument);
    bool read = request == PPRDATA || request == PPRSTATUS || request == PPRCONTROL;
    if (read && !failwith)
        *byte = devicevalue;
    // The null test comes first because a request such as PPCLAIM may carry no byte to look at.
    calls.push_back({request, byte && !read ? *byte : -1});
    if (failwith) {
        errno = failwith;
        return -1;
    }
    return 0;
}

// Each test starts with the fake back in place, which matters because the attach test swaps in its
// own functions. devicevalue is not reset, so a test that reads sets it first.
struct Parport : testing::Test {
    void SetUp() override
    {
        parport_ioctl = fakeioctl;
        parport_use(fakefd);
        // Cleared after parport_use, so that a test's list starts empty whatever that call did.
        calls.clear();
        failwith = 0;
    }
};

} // namespace

TEST_F(Parport, RegistersMapToTheDeviceIoctls)
{
    struct testcase {
        unsigned short port;
        unsigned long request; // 0: no ioctl
        // A short holds 0xA5 as 165, so a result sign-extended from a byte, -91, would not match.
        short result;
    };
    const testcase reads[] = {
        {0x378, PPRDATA, 0xA5},
        {0x379, PPRSTATUS, 0xA5},
        {0x37A, PPRCONTROL, 0xA5},
        {0x37B, 0, 0xFF}, // not one of the three registers
        {0x278, 0, 0xFF},
    };
    for (const auto& c : reads) {
        calls.clear();
        // Differs from the 0xFF expected of unmapped ports, so a value from the device cannot pass
        // for the default.
        devicevalue = 0xA5;
        EXPECT_EQ(parport_in(c.port), c.result) << std::hex << c.port;
        std::vector<call> expected;
        // For an unmapped port the expected list stays empty, so any ioctl at all fails the case.
        if (c.request)
            expected.push_back({c.request, -1});
        EXPECT_EQ(calls, expected) << std::hex << c.port;
    }

    const testcase writes[] = {
        {0x378, PPWDATA, 0},
        {0x37A, PPWCONTROL, 0},
        {0x379, 0, 0}, // the status register cannot be written
        {0x3BC, 0, 0},
    };
    for (const auto& c : writes) {
        calls.clear();
        parport_out(c.port, 0x8A);
        std::vector<call> expected;
        if (c.request)
            expected.push_back({c.request, 0x8A});
        EXPECT_EQ(calls, expected) << std::hex << c.port;
    }
}

TEST_F(Parport, ExportsTakeTheLowByteAndAFailedReadFloats)
{
    calls.clear();
    devicevalue = 0x7F;
    EXPECT_EQ(parport_in(0x379), 0x7F) << "a register value, never sign-extended";
    // devicevalue is still 0x7F and the fake leaves the byte alone when it fails, so the 0xFF has
    // to come from parport_in itself.
    failwith = EIO;
    EXPECT_EQ(parport_in(0x379), 0xFF);
}

TEST_F(Parport, AttachClaimsTheNamedDevice)
{
    fs::path device = fs::temp_directory_path() / ("parport-fake-" + std::to_string(getpid()));
    // An ordinary one-byte file is enough: it can be opened, and the claim goes to the replaced
    // ioctl.
    std::ofstream(device).put('\0');
    setenv("FENNELD_PARPORT", device.c_str(), 1);
    const char* name = nullptr;
    const char* step = nullptr;

    // Does not check the descriptor, unlike fakeioctl, because here parport_attach opens the
    // device itself and the number is not known beforehand.
    parport_ioctl = [](int, unsigned long request, void*) {
        calls.push_back({request, -1});
        return 0;
    };
    EXPECT_TRUE(parport_attach(name, step));
    EXPECT_STREQ(name, device.c_str());
    EXPECT_EQ(calls, (std::vector<call>{{PPCLAIM, -1}}));

    parport_ioctl = [](int, unsigned long, void*) {
        errno = EBUSY;
        return -1;
    };
    EXPECT_FALSE(parport_attach(name, step));
    EXPECT_STREQ(step, "cannot claim");
    // errno has to survive from the failed claim to the caller, so any cleanup in between must not
    // overwrite it.
    EXPECT_EQ(errno, EBUSY);

    // With the file gone the open fails first; ENOENT instead of the EBUSY that the claim would
    // give confirms which step ended it.
    fs::remove(device);
    EXPECT_FALSE(parport_attach(name, step));
    EXPECT_STREQ(step, "cannot open");
    EXPECT_EQ(errno, ENOENT);
    unsetenv("FENNELD_PARPORT");
}

namespace {

// status stays -1 when the program could not be started or was killed at the time limit, so
// neither can look like an exit status.
struct outcome {
    int status = -1;
    std::string err;
};

// Run a program headless in dir with the real cable as its inpout32.dll; bounded to 10 s.
outcome run(const std::string& program, const fs::path& dir, const std::string& parport, bool installed = false)
{
    fs::path errfile = dir / "stderr.txt";
    // Installed, the program finds the real cable beside it through its RUNPATH.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    if (!installed)
        env.push_back("LD_LIBRARY_PATH=" REALCABLE_DIR);
    if (!parport.empty())
        env.push_back("FENNELD_PARPORT=" + parport);
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order added, so a relative errfile would be resolved inside dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    outcome result;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        return result;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With WNOHANG, waitpid returns 0 as long as the child is still running.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // Collects the killed child, so that no zombie is left behind.
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Death by a signal is kept apart from an ordinary exit: SIGSEGV, 11, becomes 139, not the 1
    // the tests expect.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ostringstream text;
    text << std::ifstream(errfile).rdbuf();
    result.err = text.str();
    fs::remove(errfile);
    return result;
}

} // namespace

TEST(RealCable, NoPortToClaimEndsTheProgramBeforeItsLog)
{
    fs::path dir = fs::temp_directory_path() / ("parport-e2e-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // A regular file opens but refuses the ioctl with ENOTTY, which takes the program past the
    // open to the claim.
    fs::path regular = dir / "not-a-port";
    std::ofstream(regular).put('\0');

    struct testcase {
        const char* program;
        std::string parport;
        std::string message;
        bool existinglog; // a log from an earlier run must stay untouched
    };
    const testcase cases[] = {
        {NIB_LIB, "", "fenneld-nib-lib: inpout32.dll: cannot open parallel port '/dev/parport0': No such file or directory\n", false},
        {WA_LIB, (dir / "missing").string(), "fenneld-wa-lib: inpout32.dll: cannot open parallel port '" + (dir / "missing").string() + "': No such file or directory\n", true},
        {NIB_LIB, regular.string(), "fenneld-nib-lib: inpout32.dll: cannot claim parallel port '" + regular.string() + "': Inappropriate ioctl for device\n", false},
    };
    // The case with no device named expects the default port to be absent.
    if (fs::exists("/dev/parport0"))
        GTEST_SKIP() << "this machine has a parallel port";
    for (const auto& c : cases) {
        fs::remove(dir / "fenneld.log");
        if (c.existinglog)
            std::ofstream(dir / "fenneld.log") << "earlier run\n";
        outcome result = run(c.program, dir, c.parport);
        EXPECT_EQ(result.status, 1) << c.program << " " << c.parport;
        EXPECT_EQ(result.err, c.message);
        if (c.existinglog) {
            std::ostringstream text;
            text << std::ifstream(dir / "fenneld.log").rdbuf();
            // The exact comparison catches both a truncated log and an appended line.
            EXPECT_EQ(text.str(), "earlier run\n");
        } else {
            EXPECT_FALSE(fs::exists(dir / "fenneld.log")) << c.program << " " << c.parport;
        }
    }
    fs::remove_all(dir);
}

TEST(RealCable, InstalledProgramsFindItThroughTheirRunpath)
{
    if (fs::exists("/dev/parport0"))
        GTEST_SKIP() << "this machine has a parallel port";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' dlopen wrappers make the dynamic linker search from their own library,
    // whose RUNPATH is not the program's.
    GTEST_SKIP() << "dlopen under a sanitizer does not use the program's RUNPATH";
#endif
    fs::path prefix = fs::temp_directory_path() / ("parport-install-" + std::to_string(getpid()));
    std::string install = std::string("\"" CMAKE_COMMAND "\" --install \"" BUILD_DIR "\" --prefix \"") +
                          prefix.string() + "\" >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_TRUE(fs::exists(prefix / "bin" / "fennel"));
    // Apart from bin, so the library cannot be found merely through the working directory.
    fs::path work = prefix / "work";
    fs::create_directories(work);
    for (const char* program : {"fenneld-nib-lib", "fenneld-wd-lib"}) {
        // No LD_LIBRARY_PATH is set for an installed program. The expected message comes from the
        // library, so seeing it shows that the library was found and loaded.
        outcome result = run((prefix / "bin" / program).string(), work, "", true);
        EXPECT_EQ(result.status, 1) << program;
        EXPECT_EQ(result.err, std::string(program) +
                                  ": inpout32.dll: cannot open parallel port '/dev/parport0': No such file or directory\n");
    }
    fs::remove_all(prefix);
}
