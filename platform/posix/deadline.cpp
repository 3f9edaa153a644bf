// The link deadline on POSIX: SIGALRM from the real-time interval timer.
//
// Arming happens for every byte on the link, so it only records the new expiry time (a vDSO
// clock read, no system call). The timer itself is set only when none is pending; when it
// fires before the recorded expiry, because the deadline was re-armed since, the handler sets
// it again for the time that is left.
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
std::atomic<bool> timerpending{false};

std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void settimer(std::int64_t nanoseconds)
{
    itimerval value{};
    value.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    value.it_value.tv_usec = static_cast<suseconds_t>(nanoseconds % 1000000000 / 1000 + 1);
    setitimer(ITIMER_REAL, &value, nullptr);
}

void onalarm(int sig)
{
    int saved = errno;
    std::int64_t at = expiry.load();
    if (at == 0) {
        timerpending = false;
    } else if (std::int64_t left = at - now(); left > 0) {
        settimer(left);
    } else {
        expiry = 0;
        timerpending = false;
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

void deadline_arm(unsigned seconds)
{
    std::int64_t span = std::int64_t{seconds} * 1000000000;
    expiry = now() + span;
    if (!timerpending.exchange(true))
        settimer(span);
}

void deadline_cancel() { expiry = 0; }
