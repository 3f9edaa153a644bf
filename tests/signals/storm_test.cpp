// A storm of deadline expiries while the worker logs: the deadline handler writes "Timeout."
// on top of the worker's lines at any moment. No line may be torn or mixed with another, none
// may be lost, and nothing may deadlock.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/deadline.h"
#include "state/log.h"

namespace {

std::atomic<int> expiries{0};

void expired(int)
{
    lfwrite("Timeout.\n");
    expiries.fetch_add(1, std::memory_order_relaxed);
}

TEST(DeadlineStorm, NoTornLostOrInterleavedLineAndNoDeadlock)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "fenneld-storm-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    ASSERT_TRUE(lfopen((dir / "fenneld.log").c_str()));
    deadline_install(expired);

    constexpr int lines = 20000;
    const std::string filler(200, 'x'); // long lines: more time inside each write
    std::promise<void> finished;
    std::thread worker([&] {
        for (int i = 0; i < lines; ++i) {
            deadline_arm(0); // expires at once: the handler lands somewhere in the next line
            lfprintf("Read [%d] %d bytes %s\n", i % 16, i, filler.c_str());
        }
        deadline_cancel();
        finished.set_value();
    });
    // As in the server, only the worker takes the deadline's signal.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

    bool done = finished.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!done) {
        std::fprintf(stderr, "deadlock: the worker did not finish its lines\n");
        std::abort(); // a hung thread cannot be joined
    }
    worker.join();
    // A last expiry may still be on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lfclose();

    std::ifstream in(dir / "fenneld.log");
    std::string line;
    int next = 0, timeouts = 0, torn = 0;
    while (std::getline(in, line)) {
        if (line == "Timeout.") {
            ++timeouts;
            continue;
        }
        char expected[300];
        std::snprintf(expected, sizeof expected, "Read [%d] %d bytes %s", next % 16, next, filler.c_str());
        if (line == expected)
            ++next;
        else if (++torn < 5)
            ADD_FAILURE() << "torn or interleaved line: " << line.substr(0, 80);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(next, lines) << "worker lines lost or out of order";
    EXPECT_EQ(timeouts, expiries.load());
    EXPECT_GT(timeouts, lines / 10) << "the storm did not happen";
    std::printf("deadline storm: %d expiries during %d log lines, none torn\n", timeouts, lines);
    fs::remove_all(dir);
}

} // namespace
