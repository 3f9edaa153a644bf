// The log of a second server in the same folder goes after the first one's lines; a log whose
// server has ended, even by a SIGKILL, is begun anew.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/logfile.h"

namespace {

namespace fs = std::filesystem;

std::string content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A server in a process of its own: it opens the log, writes its line, and stays (until killed)
// or ends.
pid_t server(const fs::path& log, const std::string& line, bool stays)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!logfile_open(log.c_str()))
            ::_exit(2);
        logfile_write(line.data(), line.size());
        if (stays)
            for (;;)
                ::pause();
        ::_exit(0);
    }
    return pid;
}

TEST(LogFile, ASecondServerAppendsAndAnEndedOneIsBegunAnew)
{
    char top[] = "/tmp/fenneld-logfile-XXXXXX";
    ASSERT_TRUE(::mkdtemp(top));
    fs::path log = fs::path(top) / "fenneld.log";
    std::ofstream(log) << "an old run\n";

    pid_t first = server(log, "first\n", true);
    ASSERT_GT(first, 0);
    for (int i = 0; i < 2000 && content(log) != "first\n"; ++i)
        ::usleep(1000);
    ASSERT_EQ(content(log), "first\n") << "the old run's log is begun anew";

    int status = 0;
    pid_t second = server(log, "second\n", false);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(content(log), "first\nsecond\n") << "the running server's log is kept";

    ::kill(first, SIGKILL);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    pid_t third = server(log, "third\n", false);
    ASSERT_EQ(::waitpid(third, &status, 0), third);
    EXPECT_EQ(content(log), "third\n") << "a killed server holds the log no longer";
    fs::remove_all(top);
}

} // namespace
