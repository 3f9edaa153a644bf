// The link deadline: it expires a fixed time after the last arming, and arming is cheap.
#include <atomic>
#include <chrono>
#include <thread>
#include <time.h>

#include <gtest/gtest.h>

#include "platform/deadline.h"

namespace {

using clock_type = std::chrono::steady_clock;
std::atomic<int> expiries{0};

void expired(int) { expiries.fetch_add(1); }

// Wait until the deadline fires or the bound passes; the time it took.
double waitforexpiry(double boundseconds)
{
    auto start = clock_type::now();
    while (expiries == 0 && std::chrono::duration<double>(clock_type::now() - start).count() < boundseconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class Deadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        deadline_install(expired);
        deadline_cancel();
        expiries = 0;
    }
    void TearDown() override { deadline_cancel(); }
};

TEST_F(Deadline, ReArmingRestartsTheCount)
{
    auto start = clock_type::now();
    for (int i = 0; i < 15; ++i) {
        deadline_arm(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(expiries, 0) << "armed every 100 ms for 1.5 s, it must not expire";
    waitforexpiry(3);
    double sincestart = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_EQ(expiries, 1);
    EXPECT_GT(sincestart, 2.3) << "one second after the last arming";
}

TEST_F(Deadline, AShorterArmingIsNotHeldUpByALongerOne)
{
    deadline_arm(3);
    deadline_arm(1);
    double took = waitforexpiry(4);
    EXPECT_EQ(expiries, 1);
    EXPECT_LT(took, 2.0);
}

// Disarming leaves the timer pending, to be reused by the next arming: it must still never
// call the handler for the deadline it forgot.
TEST_F(Deadline, CancelledOrDisarmedDeadlineNeverExpires)
{
    struct way {
        const char* name;
        void (*forget)();
    };
    for (auto [name, forget] : {way{"cancel", deadline_cancel}, way{"disarm", deadline_disarm}}) {
        expiries = 0;
        deadline_arm(1);
        forget();
        waitforexpiry(1.6);
        EXPECT_EQ(expiries, 0) << name;
        // And arming again afterwards still works.
        deadline_arm(1);
        waitforexpiry(3);
        EXPECT_EQ(expiries, 1) << name;
    }
}

// The timer that a cancelled deadline leaves behind must not raise a signal later: it would
// interrupt the next blocking host call (an open() failing with EINTR).
TEST_F(Deadline, ACancelledDeadlineInterruptsNoLaterCall)
{
    deadline_arm(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    deadline_cancel();
    timespec pause{1, 500000000}, left{};
    EXPECT_EQ(nanosleep(&pause, &left), 0) << "interrupted with " << left.tv_sec << "." << left.tv_nsec << " s left";
    EXPECT_EQ(expiries, 0);
}

} // namespace
