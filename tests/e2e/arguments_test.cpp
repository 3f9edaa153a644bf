// The command line of every program: -h, --help and --version answer on standard output and
// end with status 0; any argument a program does not take ends it with status 2 and one line
// that names the argument and points to --help. None of them opens the link or the log.
#include <array>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

namespace fs = e2e::fs;

struct outcome {
    int status = -1; // the exit status; -1: it did not end by itself within the bound
    std::string out, err;
    bool logmade = false;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program with these arguments in an empty folder, its link pointed nowhere it could use:
// a program that started serving instead of answering would fail there or be killed.
outcome run(const std::string& program, const std::vector<std::string>& arguments)
{
    fs::path dir = fs::temp_directory_path() / ("fenneld-args-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "work");
    std::string path = e2e::programpath(program);
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string out = (dir / "out").string(), err = (dir / "err").string(), work = (dir / "work").string();
    pid_t child = fork();
    if (child == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || n < 0 || dup2(n, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(work.c_str()) != 0)
            _exit(126);
        ::setenv("FENNELD_COM2", "/nonexistent/tty", 1);
        ::setenv("FENNELD_PORTFILE", "/nonexistent/port", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    outcome result;
    int status = 0;
    for (int waited = 0; waited < 500; ++waited) { // a bound on a hang: 5 s
        if (::waitpid(child, &status, WNOHANG) == child) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        ::usleep(10000);
    }
    if (result.status < 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    result.out = slurp(out);
    result.err = slurp(err);
    result.logmade = fs::exists(dir / "work" / "fenneld.log");
    fs::remove_all(dir);
    return result;
}

const std::array<const char*, 11> programs = {
    "fenneld-wa-lib", "fenneld-wb-lib", "fenneld-wc-lib", "fenneld-wd-lib", "fenneld-wa-io",  "fenneld-wb-io",
    "fenneld-wc-io",  "fenneld-wd-io",  "fenneld-nib-lib", "fenneld-nib-io", "fenneld-com",
};

TEST(Arguments, WhatAProgramDoesNotTakeEndsItWithOneLine)
{
    for (std::string program : programs) {
        bool serial = program == "fenneld-com";
        std::string path = e2e::programpath(program);
        struct testcase {
            std::vector<std::string> arguments;
            std::string problem; // the line after "PROGRAM: ", before "; see '... --help'"
        };
        std::vector<testcase> cases = {
            {{"-x"}, "unknown option '-x'"},
            {{"--verbose"}, "unknown option '--verbose'"},
            {{"--help=all"}, "unknown option '--help=all'"},
            {{"--version", "-x"}, ""}, // answered: what follows is not looked at
        };
        if (serial) {
            cases.push_back({{"/dev/ttyUSB0", "/dev/ttyUSB1"}, "more than one device: '/dev/ttyUSB1'"});
            cases.push_back({{"/dev/ttyUSB0", "-v"}, "unknown option '-v'"});
        } else {
            cases.push_back({{"/dev/ttyUSB0"}, "this program takes no argument: '/dev/ttyUSB0'"});
            cases.push_back({{"--", "-h"}, "this program takes no argument: '-h'"});
        }
        for (const auto& c : cases) {
            std::string shown;
            for (const auto& a : c.arguments)
                shown += " " + a;
            SCOPED_TRACE(program + shown);
            outcome r = run(program, c.arguments);
            if (c.problem.empty()) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.out, "fenneld " FENNELD_EXPECTED_VERSION "\n");
                continue;
            }
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, program + ": " + c.problem + "; see '" + path + " --help'\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(r.logmade);
        }
    }
}

TEST(Arguments, HelpAndVersionAnswerOnEveryProgram)
{
    for (std::string program : programs) {
        bool serial = program == "fenneld-com";
        std::string path = e2e::programpath(program);
        for (const char* question : {"-h", "--help", "--version"}) {
            SCOPED_TRACE(program + " " + question);
            outcome r = run(program, {question});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(r.logmade) << "no server was started";
            if (std::string(question) == "--version") {
                EXPECT_EQ(r.out, "fenneld " FENNELD_EXPECTED_VERSION "\n");
                continue;
            }
            EXPECT_EQ(r.out.rfind("usage: " + path + (serial ? " [DEVICE]\n" : "\n"), 0), 0u) << r.out;
            // What it serves over, in the user's words, and this platform's way to stop it.
            const char* over = serial ? "the serial line DEVICE (default: $FENNELD_COM2, else /dev/ttyS1)"
                               : program.find("nib") != std::string::npos ? "the nibble cable"
                                                                           : "the clocked-bit cable in wiring ";
            EXPECT_NE(r.out.find(over), std::string::npos) << r.out;
            if (!serial && program.find("nib") == std::string::npos) {
                char wiring = static_cast<char>(program[9] - 'a' + 'A');
                EXPECT_NE(r.out.find(std::string("in wiring ") + wiring + " "), std::string::npos) << r.out;
            }
            bool library = program.ends_with("-lib");
            if (!serial) {
                EXPECT_NE(r.out.find(library ? "inpout32.dll" : "port instructions"), std::string::npos) << r.out;
            }
            EXPECT_NE(r.out.find("SIGTERM"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("fenneld(1)"), std::string::npos) << r.out;
            std::size_t widest = 0;
            for (std::size_t at = 0, next; at < r.out.size(); at = next + 1) {
                next = r.out.find('\n', at);
                if (next == std::string::npos)
                    next = r.out.size();
                if (at > 0) // the usage line holds the program's path, however long
                    widest = std::max(widest, next - at);
            }
            EXPECT_LE(widest, 79u) << "fits an 80-column terminal:\n" << r.out;
        }
    }
}

} // namespace
