// The end-to-end harness on POSIX: fork and exec with stdin and stdout on /dev/null (so the
// program runs headless), standard error into a file, every wait bounded.
#include "tests/e2e/harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "client/portfile.h"

// Runs one program for each server object and watches it from outside. A target carries the
// command line and a connect function; start() calls connect first, because it yields both the
// client's link and the environment entries the program needs, then forks and execs. From then on
// count() and waitlog() poll the log file, while child and status track the process: status stays
// -1 until running() or wait() reaps it.
extern char** environ;

namespace e2e {

namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string, so polling the log may begin before the
// program has created it.
std::string readfile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path maketempdir()
{
    // mkdtemp overwrites the X's in this string's own buffer, so pattern then holds the real path.
    // On failure the empty path makes start() refuse.
    std::string pattern = (fs::temp_directory_path() / "fenneld-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Without a '=' find gives npos and the entry comes back whole, which lets a bare NAME stand for a
// removal.
std::string envname(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The environment of the program: ours, without the settings a test decides, then the
// link's entries, then the test's changes.
std::vector<std::string> environment(const std::vector<std::string>& linkenv,
                                      const std::vector<std::string>& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = envname(entry);
        if (name.rfind("FENNELD_", 0) != 0 && name != "LD_LIBRARY_PATH")
            env.push_back(entry);
    }
    auto apply = [&](const std::string& change) {
        std::string name = envname(change);
        // Dropping earlier entries of the name first means a test's "LD_LIBRARY_PATH=x" replaces
        // the link's instead of standing beside it.
        std::erase_if(env, [&](const std::string& e) { return envname(e) == name; });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    };
    for (const auto& e : linkenv)
        apply(e);
    for (const auto& e : changes)
        apply(e);
    return env;
}

int decode(int waitstatus)
{
    if (WIFEXITED(waitstatus))
        return WEXITSTATUS(waitstatus);
    // As shells do it: SIGKILL, 9, gives 137. Real results are never negative, which leaves -1
    // free to mean not ended.
    if (WIFSIGNALED(waitstatus))
        return 128 + WTERMSIG(waitstatus);
    return -1;
}

} // namespace

unsigned processorsallowed()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 1;
    auto count = static_cast<unsigned>(CPU_COUNT(&allowed));
    // CTest's claim for the test (tests/CMakeLists.txt, POOL): more would crowd the tests
    // that run beside it on the processors it did not claim.
    if (const char* claim = std::getenv("FENNELD_TEST_PROCESSORS"); claim && std::atoi(claim) > 0)
        count = std::min(count, static_cast<unsigned>(std::atoi(claim)));
    return count;
}

std::string programpath(std::string_view name) { return std::string(FENNELD_BINDIR) + "/" + std::string(name); }

std::string virtualcabledir() { return FENNELD_VIRTUALCABLE_DIR; }

#ifdef FENNELD_QUICK_DIR
target quick(target t)
{
    t.command[0] = (fs::path(FENNELD_QUICK_DIR) / fs::path(t.command[0]).filename()).string();
    // The old connect moves into the wrapper before the assignment replaces it. start() calls
    // connect before it forks, so the client has its second before the program runs.
    t.connect = [connect = std::move(t.connect)](const place& p, std::vector<std::string>& env) {
        auto l = connect(p, env);
        if (l)
            l->setserversecond(FENNELD_QUICK_SECOND_MS);
        return l;
    };
    return t;
}
#else
target quick(target t) { return t; }
#endif

target clockedtarget(std::string_view program, char wiring)
{
    // "fenneld-wa-lib" becomes "wa-lib", then "wa_lib". A name without '-' is kept whole, since
    // npos + 1 wraps to 0.
    std::string name(program.substr(program.find('-') + 1));
    std::replace(name.begin(), name.end(), '-', '_');
    return {name, {programpath(program)},
            [wiring](const place& p, std::vector<std::string>& env) -> std::unique_ptr<client::link> {
                std::string portfile = (p.root / "port").string();
                if (!client::createportfile(portfile))
                    return nullptr;
                env.push_back("FENNELD_PORTFILE=" + portfile);
                env.push_back("LD_LIBRARY_PATH=" + virtualcabledir());
                return client::openclocked(wiring, portfile);
            }};
}

std::vector<target> clockedtargets()
{
    return {clockedtarget("fenneld-wa-lib", 'A'), clockedtarget("fenneld-wb-lib", 'B'),
            clockedtarget("fenneld-wc-lib", 'C'), clockedtarget("fenneld-wd-lib", 'D')};
}

server::server(target t) : what(std::move(t))
{
    where.root = maketempdir();
    if (!where.root.empty()) {
        where.work = where.root / "work";
        fs::create_directory(where.work);
    }
}

server::~server()
{
    // A status of 0 or more means the process is already reaped, and its number may belong to
    // another one by now.
    if (child > 0 && status < 0)
        stop(SIGKILL, 2000);
    clientlink.reset();
    if (!where.root.empty()) {
        std::error_code ignored;
        // If a test took away permissions on the work directory, remove_all could not empty it.
        // The error_code overloads keep a failed removal from throwing out of the destructor.
        fs::permissions(where.work, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(where.root, ignored);
    }
}

bool server::start(const std::vector<std::string>& envchanges, bool waitready)
{
    // child keeps its number after the program ends, so an object cannot start a second one.
    if (where.root.empty() || child > 0)
        return false;
    std::vector<std::string> linkenv;
    clientlink = what.connect(where, linkenv);
    if (!clientlink)
        return false;

    // Everything exec needs is prepared before fork: the child only calls what is safe there.
    std::vector<std::string> env = environment(linkenv, envchanges);
    // These pointers lead into the strings of env and what.command, so neither may change before
    // exec.
    std::vector<char*> envp, argv;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : what.command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string workdir = where.work.string();
    std::string errpath = (where.root / "stderr").string();
    // Close-on-exec does not pass to the copies dup2 makes, so the program keeps 0, 1 and 2 but
    // not the originals.
    int errfd = ::open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nullfd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (errfd < 0 || nullfd < 0)
        return false;

    child = fork();
    if (child == 0) {
        if (chdir(workdir.c_str()) != 0 || dup2(nullfd, STDIN_FILENO) < 0 || dup2(nullfd, STDOUT_FILENO) < 0 ||
            dup2(errfd, STDERR_FILENO) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and unflushed stdio
        // buffers copied from the test process. wait() then reports 127, or 126 when the set-up
        // above failed.
        _exit(127);
    }
    ::close(errfd);
    ::close(nullfd);
    if (child < 0)
        return false;
    status = -1;
    if (!waitready)
        return true;
    // A program that fails at start-up ends at once: no need to wait out the bound.
    auto limit = std::chrono::steady_clock::now() + 5s;
    while (count("ready.\n") == 0) {
        if (!running() || std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string server::log() const
{
    std::string text = readfile(where.work / "fenneld.log");
    if (what.textmodelog)
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
            text.erase(at, 1);
    return text;
}

std::vector<std::string> server::loglines() const
{
    std::vector<std::string> lines;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

int server::count(std::string_view text) const
{
    std::string all = log();
    // A whole line: anchor it at a line start.
    bool whole = !text.empty() && text.back() == '\n';
    int n = 0;
    // With "ready.\n" a line "not ready." is not counted, as a space stands before the match;
    // plain "ready" would count it.
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        if (!whole || at == 0 || all[at - 1] == '\n')
            ++n;
    return n;
}

bool server::waitlog(std::string_view text, int n, int timeoutms) const
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (count(text) < n) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string server::errors() const { return readfile(where.root / "stderr"); }

bool server::running()
{
    if (child <= 0 || status >= 0)
        return false;
    int ws = 0;
    // waitpid hands out the status once, so it is stored here and later calls answer from it.
    if (waitpid(child, &ws, WNOHANG) == child) {
        status = decode(ws);
        return false;
    }
    return true;
}

int server::wait(int timeoutms)
{
    if (child <= 0)
        return -1;
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    while (running()) {
        if (std::chrono::steady_clock::now() >= limit) {
            // SIGKILL cannot be caught, so the blocking waitpid can follow. This call returns -1
            // for the timeout, while status keeps how the process ended for later calls.
            kill(child, SIGKILL);
            int ws = 0;
            waitpid(child, &ws, 0);
            status = decode(ws);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status;
}

int server::stop(int sig, int timeoutms)
{
    // running() also reaps a program that has already ended; no signal is sent then, and wait()
    // returns the stored status.
    if (running())
        kill(child, sig);
    return wait(timeoutms);
}

} // namespace e2e
