// The link deadline on POSIX: SIGALRM from the real-time interval timer.
//
// Arming happens for every byte on the link, so it only records the new expiry time (a vDSO
// clock read, no system call). The timer itself is set only when none is pending or when the
// new expiry comes before it; when it fires before the recorded expiry, because the deadline
// was re-armed since, the handler sets it again for the time that is left. Cancelling stops
// the timer, so no signal comes after a cancel.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

#include "platform/deadline.h"

namespace {

void (*expiredhandler)(int) = nullptr;
std::atomic<std::int64_t> expiry{0}; // monotonic nanoseconds; 0 while cancelled
std::atomic<std::int64_t> timerdue{0}; // when the pending timer fires; 0 while none is

std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Set the timer to fire at `at`. A timer that could not be set is not pending, so the next
// arming tries again rather than waiting for a signal that never comes.
void settimer(std::int64_t at, std::int64_t current)
{
    std::int64_t microseconds = (at - current) / 1000 + 1;
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(microseconds / 1000000);
    value.it_value.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    // Noted before the call: the timer may fire, and its handler clear the note, before the
    // call returns.
    timerdue = at;
    if (setitimer(ITIMER_REAL, &value, nullptr) != 0)
        timerdue = 0;
}

void onalarm(int sig)
{
    int saved = errno;
    std::int64_t at = expiry.load();
    std::int64_t current = now();
    if (at == 0) {
        timerdue = 0;
    } else if (at > current) {
        settimer(at, current);
    } else {
        expiry = 0;
        timerdue = 0;
        expiredhandler(sig);
    }
    errno = saved;
}

} // namespace

void deadline_install(void (*expired)(int))
{
    expiredhandler = expired;
    struct sigaction action{};
    action.sa_handler = onalarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the deadline interrupts a blocked serial drain
    sigaction(SIGALRM, &action, nullptr);
}

void deadline_arm_ms(unsigned milliseconds)
{
    std::int64_t current = now();
    std::int64_t at = current + std::int64_t{milliseconds} * 1000000;
    expiry = at;
    // Only a deadline earlier than the pending timer needs the timer moved.
    std::int64_t due = timerdue.load();
    if (due == 0 || at < due)
        settimer(at, current);
}

void deadline_disarm() { expiry = 0; }

// A timer left pending would still raise SIGALRM, and the signal would interrupt whatever host
// call the worker makes next (an open() failing with EINTR): cancelling stops the timer too.
void deadline_cancel()
{
    expiry = 0;
    if (timerdue.load() == 0)
        return;
    itimerval none{};
    setitimer(ITIMER_REAL, &none, nullptr);
    timerdue = 0;
}
