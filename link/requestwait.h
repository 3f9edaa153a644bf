// The cables' request wait: how often it looks at the port while no request comes. Right after
// a request it polls without a pause, as the next request of a transfer follows the last answer
// within microseconds. Then it naps between looks: briefly while the quiet is young, so that a
// client that pauses between requests (a game between levels, a BBS between records) is
// answered within a few milliseconds, and longer and longer once the quiet has lasted, up to
// the idle poll of 100 ms, where it stays.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "link/link.h"
#include "platform/thread.h"

namespace requestwait {

using std::chrono::microseconds;

// Polls without a pause for at least this long and this many polls after a request.
inline constexpr microseconds watch{100};
inline constexpr unsigned watchpolls = 64;
// While the quiet is younger than this the looks are about `shortspacing` apart at most: a
// request after a pause of up to a second waits half of that, about, and a wake-up costs some
// microseconds of a processor, so one request a second costs the wait some 350 of them.
inline constexpr microseconds shortphase{1100000};
inline constexpr microseconds firstspacing{500};
inline constexpr microseconds shortspacing{3000};
// The idle poll, reached about 0.4 s after the short phase, the spacing growing by a quarter
// at each look.
inline constexpr microseconds idlespacing{100000};

// The spacing of the wait's looks at the port after `quiet` since the last request ended and
// `polls` polls since; zero: poll again at once. It is an eighth of the quiet at first.
constexpr microseconds lookspacing(microseconds quiet, unsigned polls)
{
    if (quiet < shortphase) {
        if (quiet < watch || polls < watchpolls)
            return microseconds{0};
        return std::clamp(quiet / 8, firstspacing, shortspacing);
    }
    return std::min(shortspacing + (quiet - shortphase) / 4, idlespacing);
}

// The nap before the next look: the spacing give or take a quarter, by a random number, so that
// the looks keep no fixed distance from the end of a request. Otherwise a client that pauses for
// a round time would always meet the same part of a nap, perhaps its very start: it waits half
// a spacing only when the looks fall anywhere. No nap is longer than the idle poll's 100 ms.
constexpr microseconds naplength(microseconds spacing, std::uint32_t random)
{
    if (spacing >= idlespacing)
        return spacing;
    return std::min(spacing * 3 / 4 + spacing * (random % 1024) / 2048, idlespacing);
}

// A step of a xorshift generator: plenty for spreading naps.
constexpr std::uint32_t nextrandom(std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The quiet so far: since when, how many polls, and the naps' random numbers. Until a request
// has been served the quiet counts from long ago, so an idle server looks at its idle pace from
// the start.
struct quietstate {
    std::chrono::steady_clock::time_point since{};
    unsigned polls = 0;
    std::uint32_t random = 1;
};
inline quietstate quiet;

inline void served()
{
    auto now = std::chrono::steady_clock::now();
    quiet = {now, 0, static_cast<std::uint32_t>(now.time_since_epoch().count()) | 1};
}

// Between two polls of one request wait: nap as long as the quiet allows. The wait's first nap
// lets go of what the link held back for a request that would come at once (napped: whether
// this wait has napped yet).
inline void rest(bool& napped)
{
    if (!vtime)
        return;
    if (quiet.polls < watchpolls)
        ++quiet.polls;
    auto young = std::chrono::steady_clock::now() - quiet.since;
    microseconds spacing = lookspacing(std::chrono::duration_cast<microseconds>(young), quiet.polls);
    if (spacing.count() == 0)
        return;
    if (!napped) {
        napped = true;
        quietbegins();
    }
    quiet.random = nextrandom(quiet.random);
    napfor(naplength(spacing, quiet.random));
}

} // namespace requestwait
