// The request wait's schedule of looks at the port, played out on a simulated clock: what a
// client that pauses waits for its answer, and what the waiting costs, after every length of
// quiet, over many runs of the naps' random numbers.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "link/requestwait.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds pollcost{1}; // a poll of the port without a nap

// The moments (since the end of a request) at which the wait looks at the port, until `until`,
// with the naps' random numbers from `seed`.
std::vector<microseconds> looks(std::uint32_t seed, microseconds until)
{
    std::vector<microseconds> at;
    microseconds now{0};
    unsigned polls = 0;
    std::uint32_t random = seed;
    while (now <= until) {
        at.push_back(now);
        polls = std::min(polls + 1, requestwait::watchpolls);
        microseconds spacing = requestwait::lookspacing(now, polls);
        if (spacing.count() == 0) {
            now += pollcost;
            continue;
        }
        random = requestwait::nextrandom(random);
        now += requestwait::naplength(spacing, random);
    }
    return at;
}

// How long a request that comes after `pause` of quiet waits for the wait's next look.
microseconds waitfor(const std::vector<microseconds>& at, microseconds pause)
{
    auto next = std::lower_bound(at.begin(), at.end(), pause);
    return next == at.end() ? microseconds::max() : *next - pause;
}

TEST(RequestWait, ARequestAfterAPauseIsSeenWithinMilliseconds)
{
    // A client that pauses for the same round time again and again: after up to a second it
    // waits for the next look 1.7 ms at most in the middle and under 3.8 ms at worst, so that
    // with the wake-up's own cost it is answered within 2 ms (median) and 5 ms (99th
    // percentile). Longer pauses: within the idle poll of 100 ms.
    const microseconds pauses[] = {microseconds(150), milliseconds(3),    milliseconds(10),   milliseconds(30),
                                   milliseconds(100), milliseconds(300),  milliseconds(1000), milliseconds(1050),
                                   milliseconds(1500), milliseconds(3000), milliseconds(10000)};
    std::vector<std::vector<microseconds>> waits(std::size(pauses));
    for (std::uint32_t seed = 1; seed <= 600; ++seed) {
        const std::vector<microseconds> at = looks(seed * 2654435761u | 1, milliseconds(10200));
        for (std::size_t i = 0; i < std::size(pauses); ++i)
            waits[i].push_back(waitfor(at, pauses[i]));
    }
    for (std::size_t i = 0; i < std::size(pauses); ++i) {
        SCOPED_TRACE(std::to_string(pauses[i].count()) + " µs of pause");
        std::vector<microseconds>& w = waits[i];
        std::sort(w.begin(), w.end());
        if (pauses[i] <= milliseconds(1050)) {
            EXPECT_LT(w.back(), microseconds(3800));
            EXPECT_LE(w[w.size() / 2], microseconds(1700));
        } else {
            EXPECT_LE(w.back(), milliseconds(100));
        }
    }
}

TEST(RequestWait, PollsAtOnceAfterARequestAndSettlesAtTheIdlePoll)
{
    const std::vector<microseconds> at = looks(12345, milliseconds(12000));
    // The next request of a transfer, microseconds after the last answer, meets no nap: the
    // first naps come only after the watch's polls and time.
    auto firstnap = std::adjacent_find(at.begin(), at.end(),
                                       [](microseconds a, microseconds b) { return b - a > pollcost; });
    ASSERT_NE(firstnap, at.end());
    EXPECT_GE(firstnap - at.begin() + 1, requestwait::watchpolls);
    EXPECT_GE(*firstnap, microseconds(50));
    // Left alone, the wait settles at ten looks a second, today's idle pace, within 2 s.
    std::size_t lastsecond = 0, firstsecond = 0;
    for (std::size_t i = 1; i < at.size(); ++i) {
        microseconds step = at[i] - at[i - 1];
        EXPECT_LE(step, milliseconds(100));
        if (at[i - 1] >= milliseconds(2000)) {
            EXPECT_EQ(step, milliseconds(100)) << "at " << at[i - 1].count() << " µs";
        }
        firstsecond += step > pollcost && at[i] <= milliseconds(1000);
        lastsecond += at[i] > milliseconds(11000);
    }
    EXPECT_EQ(lastsecond, 10u);
    // The first second's wake-ups are what one request a second costs besides its own bytes:
    // at most 360, some 3.6 ms of a processor at 10 µs a wake-up.
    EXPECT_LE(firstsecond, 360u);
    EXPECT_GT(firstsecond, 0u);
}

} // namespace
