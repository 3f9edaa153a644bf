// The cables' request wait: how often it looks at the port while no request comes. Right after
// a request it polls without a pause, as the next request of a transfer follows the last answer
// within microseconds. Then it naps between looks: briefly while the quiet is young, so that a
// client that pauses between requests (a game between levels, a BBS between records) is
// answered within a few milliseconds, and longer and longer once the quiet has lasted, up to
// the idle poll of 100 ms, where it stays.
#pragma once

#include <algorithm>
#include <chrono>

#include "link/link.h"
#include "platform/thread.h"

namespace requestwait {

using std::chrono::microseconds;

// Polls without a pause for at least this long and this many polls after a request.
inline constexpr microseconds watch{100};
inline constexpr unsigned watchpolls = 64;
// While the quiet is younger than this the looks are at most `shortspacing` apart: a request
// after a pause of up to a second waits half of that, about.
inline constexpr microseconds shortphase{1100000};
inline constexpr microseconds firstspacing{500};
inline constexpr microseconds shortspacing{3000};
// The idle poll, reached about 0.4 s after the short phase, the spacing growing by a quarter
// at each look.
inline constexpr microseconds idlespacing{100000};

// The spacing of the wait's looks at the port after `quiet` since the last request ended and
// `polls` polls since; zero: poll again at once. It is a twelfth of the quiet at first.
constexpr microseconds lookspacing(microseconds quiet, unsigned polls)
{
    if (quiet < shortphase) {
        if (quiet < watch || polls < watchpolls)
            return microseconds{0};
        return std::clamp(quiet / 8, firstspacing, shortspacing);
    }
    return std::min(shortspacing + (quiet - shortphase) / 4, idlespacing);
}

// The nap to the next multiple of the spacing on the steady clock (now at `clock`), so that the
// looks keep no fixed distance from the end of a request: a client that always pauses for the
// same time waits about half a spacing, not always the same part of one.
constexpr microseconds napto(microseconds spacing, microseconds clock) { return spacing - clock % spacing; }

// The quiet so far: since when, and how many polls. Until a request has been served the quiet
// counts from long ago, so an idle server looks at its idle pace from the start.
struct quietstate {
    std::chrono::steady_clock::time_point since{};
    unsigned polls = 0;
};
inline quietstate quiet;

inline void served() { quiet = {std::chrono::steady_clock::now(), 0}; }

// Between two polls of one request wait: nap as long as the quiet allows. The wait's first nap
// lets go of what the link held back for a request that would come at once (napped: whether
// this wait has napped yet).
inline void rest(bool& napped)
{
    if (!vtime)
        return;
    auto now = std::chrono::steady_clock::now();
    if (quiet.polls < watchpolls)
        ++quiet.polls;
    microseconds spacing = lookspacing(std::chrono::duration_cast<microseconds>(now - quiet.since), quiet.polls);
    if (spacing.count() == 0)
        return;
    if (!napped) {
        napped = true;
        quietbegins();
    }
    napfor(napto(spacing, std::chrono::duration_cast<microseconds>(now.time_since_epoch())));
}

} // namespace requestwait
