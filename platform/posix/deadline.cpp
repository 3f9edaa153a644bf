// The link deadline on POSIX: a watcher thread calls the handler once the armed expiry time has
// passed.
//
// Arming happens for every byte on the link and at every request, so it only records the new
// expiry time (a vDSO clock read, no system call). The watcher sleeps until the expiry it last
// saw; woken then, it sleeps on to a later one, or parks while none is armed. Only an arming
// that comes before the watcher's next look (a shorter deadline, or any while it is parked)
// wakes it, with a byte on a pipe: the requests of a transfer cost no system call for their
// deadlines, and cancelling costs none. No signal is raised, so a deadline never interrupts a
// host call of the worker; the serial line's handler ends a drain in progress by flushing the
// port.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/deadline.h"
#include "platform/startup.h"

namespace {

constexpr int sigalrm = SIGALRM; // the number the handler is given, as when SIGALRM raised it
constexpr std::int64_t parked = INT64_MAX; // the watcher looks again only when woken
constexpr std::int64_t awake = INT64_MIN;  // the watcher looks again before it sleeps

std::atomic<void (*)(int)> expiredhandler{nullptr};
std::atomic<std::int64_t> expiry{0}; // monotonic nanoseconds; 0 while cancelled
// When the watcher looks at expiry next, by the same clock.
std::atomic<std::int64_t> nextlook{awake};
// The watcher is between taking an expiry and the handler's return: a cancel waits for it, so
// that no handler runs once a cancel has returned.
std::atomic<bool> firing{false};
std::atomic<bool> started{false};
int wake[2] = {-1, -1};

std::int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Sleep until woken or until `until` (parked: until woken), then empty the pipe.
void sleepuntil(std::int64_t until)
{
    int timeout = -1;
    if (until != parked) {
        // Rounded up: the watcher never wakes before the expiry it sleeps for.
        std::int64_t left = (until - now() + 999999) / 1000000;
        timeout = left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }
    pollfd pipe{wake[0], POLLIN, 0};
    if (poll(&pipe, 1, timeout) > 0) {
        char drained[64];
        while (read(wake[0], drained, sizeof drained) > 0) {
        }
    }
}

void* watch(void*)
{
    for (;;) {
        std::int64_t at = expiry.load();
        if (at != 0 && now() >= at) {
            firing = true;
            // Only the arming that expired is reported; a fresh one since then stands, and a
            // cancel since then wins.
            if (expiry.compare_exchange_strong(at, 0))
                expiredhandler.load()(sigalrm);
            firing = false;
            continue;
        }
        std::int64_t until = at == 0 ? parked : at;
        nextlook = until;
        // An arming that read nextlook before it was set is seen here; one after it wakes the
        // watcher if it needs to.
        std::int64_t again = expiry.load();
        if (again != 0 && again < until) {
            nextlook = awake;
            continue;
        }
        sleepuntil(until);
        nextlook = awake;
    }
}

void startwatcher()
{
    if (pipe(wake) != 0 || fcntl(wake[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(wake[1], F_SETFL, O_NONBLOCK) != 0 ||
        fcntl(wake[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(wake[1], F_SETFD, FD_CLOEXEC) != 0)
        startfail("Setting up the link deadline");
    // Every signal stays with the threads that take them (the shutdown's, the worker's park).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    int failed = pthread_create(&thread, nullptr, watch, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed) {
        errno = failed;
        startfail("Starting the link deadline's thread");
    }
    pthread_detach(thread);
}

} // namespace

void deadline_install(void (*expired)(int))
{
    expiredhandler = expired;
    if (!started.exchange(true))
        startwatcher();
}

void deadline_arm_ms(unsigned milliseconds)
{
    std::int64_t at = now() + std::int64_t{milliseconds} * 1000000;
    expiry = at;
    if (at < nextlook.load()) {
        const char byte = 1;
        if (write(wake[1], &byte, 1) < 0) {
            // The pipe is full: the watcher has a wake-up waiting already.
        }
    }
}

void deadline_disarm() { expiry = 0; }

void deadline_cancel()
{
    expiry = 0;
    while (firing.load()) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}
