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

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr int lines = 20000;
const std::string filler(200, 'x'); // long lines: more time inside each write

std::atomic<int> expiries{0};
std::atomic<bool> writing{false}; // the worker is inside one of its log lines
std::atomic<int> inside{0};       // expiries that came while it was

void expired(int)
{
    if (writing.load())
        inside.fetch_add(1);
    lfwrite("Timeout.\n");
    expiries.fetch_add(1);
}

void workerline(int i)
{
    writing = true;
    lfprintf("Read [%d] %d bytes %s\n", i % 16, i, filler.c_str());
    writing = false;
}

// Until `done` holds, false after `seconds`. It yields while it waits: on a busy machine the
// thread it waits for may need this processor.
template <typename condition> bool within(int seconds, condition done)
{
    auto limit = clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class DeadlineStorm : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        expiries = 0;
        inside = 0;
        std::string pattern = (fs::temp_directory_path() / "fenneld-storm-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_TRUE(lfopen((dir / "fenneld.log").c_str()));
    }
    void TearDown() override
    {
        lfclose();
        fs::remove_all(dir);
    }

    // Runs the worker on its own thread, as in the server, with `partner` on this one, which
    // does not take SIGALRM. A worker that does not finish within 60 s is deadlocked.
    template <typename work, typename beside> void run(work worker, beside partner)
    {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        std::promise<void> finished;
        std::thread thread([&] {
            pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
            worker();
            finished.set_value();
        });
        partner(thread.native_handle());
        if (finished.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "deadlock: the worker did not finish its lines\n");
            std::abort(); // a hung thread cannot be joined
        }
        thread.join();
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        lfclose();
    }

    // The log: the worker's lines whole and in order, and the "Timeout." lines between them.
    void checklog(int workerlines, int timeouts)
    {
        std::ifstream in(dir / "fenneld.log");
        std::string line;
        int next = 0, seen = 0, torn = 0;
        while (std::getline(in, line)) {
            if (line == "Timeout.") {
                ++seen;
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
        EXPECT_EQ(next, workerlines) << "worker lines lost or out of order";
        EXPECT_EQ(seen, timeouts) << "\"Timeout.\" lines lost";
    }
};

// Every arming of the deadline expires exactly once and logs its line: 20,000 armings that
// expire at once, each before one of the worker's lines, each awaited before the next.
TEST_F(DeadlineStorm, EveryArmingExpiresOnceAndLogsItsLine)
{
    deadline_install(expired);
    int missed = -1; // the first line whose arming never expired
    run(
        [&] {
            for (int i = 0; i < lines; ++i) {
                deadline_arm(0);
                workerline(i);
                // A generous bound on the expiry's coming, not a measurement.
                if (!within(2, [&] { return expiries.load() > i; })) {
                    missed = i;
                    break;
                }
            }
            deadline_cancel();
        },
        [](pthread_t) {});
    ASSERT_EQ(missed, -1) << "the arming before line " << missed << " did not expire within 2 s";
    EXPECT_EQ(expiries.load(), lines);
    checklog(lines, lines);
    std::printf("deadline storm: %d armings, %d expiries, each logged\n", lines, expiries.load());
}

// An expiry raised from the arming lands just before the worker's line, never inside it. So
// the handler is also sent from another thread while the worker logs, once for each line the
// worker has finished since the last one, and the worker goes on past its 20,000 lines until
// 100 handlers have come inside a line (within 60 s, a bound on a hang). No line may be torn,
// lost or mixed with another, and nothing may deadlock.
TEST_F(DeadlineStorm, NoTornLostOrInterleavedLineAndNoDeadlock)
{
    constexpr int wanted = 100;
    struct sigaction action{};
    action.sa_handler = expired;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, nullptr), 0);
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    run(
        [&] {
            auto limit = clock::now() + std::chrono::seconds(60);
            for (int i = 0; i < lines || (inside.load() < wanted && clock::now() < limit); ++i) {
                workerline(i);
                written = i + 1;
            }
            done = true;
        },
        [&](pthread_t worker) {
            int last = -1;
            while (!done.load()) {
                if (int now = written.load(); now != last) {
                    pthread_kill(worker, SIGALRM);
                    last = now;
                }
                std::this_thread::yield();
            }
        });
    checklog(written.load(), expiries.load());
    EXPECT_GE(inside.load(), wanted) << "too few handlers came while the worker was inside a line";
    std::printf("deadline storm: %d handler lines during %d worker lines, %d of them inside one, none torn\n",
                expiries.load(), written.load(), inside.load());
}

} // namespace
