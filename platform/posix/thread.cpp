// The worker thread on POSIX. The shutdown and job-control signals go to the main thread (the
// link deadline raises none: its own thread calls the handler). POSIX cannot kill a thread, so
// stopping it parks it for good in a signal handler wherever it is (a real-time signal: SIGUSR1
// and SIGUSR2 are the user's disk changes); the process exit ends it. An orderly stop and a disk
// change are asked through a flag and a pipe, never a signal: a signal could cut short a host
// call inside a request.
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include "platform/posix/mainsignals.h"
#include "platform/posix/stopwake.h"
#include "platform/thread.h"

namespace {

int parksignal() { return SIGRTMIN; }
pthread_t worker;
void (*workerentry)(void*) = nullptr;
std::atomic<bool> started{false};
std::atomic<bool> parked{false};
std::atomic<bool> stopping{false}; // asked by the shutdown
std::atomic<bool> stopped{false};  // the worker is done before the stop
std::atomic<bool> changeasked{false};
std::atomic<bool> changehome{false};
std::atomic<int> changesteps{0};
int wake[2] = {-1, -1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handlers share these");

// A byte into the pipe the serial line's idle wait polls; safe in a signal handler.
void wakeworker()
{
    if (wake[1] >= 0) {
        const char byte = 1;
        if (write(wake[1], &byte, 1) < 0) {
            // The pipe is full or gone: the flag alone is seen where the worker polls.
        }
    }
}

long long nowms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void park(int)
{
    parked = true;
    for (;;)
        pause();
}

void* run(void*)
{
    workerentry(nullptr);
    return nullptr;
}

} // namespace

void startworker(void (*entry)(void*))
{
    workerentry = entry;
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        wake[0] = wake[1] = -1; // then only the waits that poll the flag see a stop
    struct sigaction action{};
    action.sa_handler = park;
    sigfillset(&action.sa_mask);
    sigaction(parksignal(), &action, nullptr);

    sigset_t shutdown, previous;
    mainsignals(shutdown);
    pthread_sigmask(SIG_BLOCK, &shutdown, &previous);
    started = pthread_create(&worker, nullptr, run, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void stopworker()
{
    if (!started || pthread_equal(pthread_self(), worker))
        return;
    pthread_kill(worker, parksignal());
    // The park is prompt; the bound only guards against a thread the system does not run.
    for (int i = 0; i < 1000 && !parked; ++i) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void napfor(std::chrono::microseconds length)
{
#ifdef __linux__
    // A nap may end up to the thread's timer slack late, 50 µs unless set: the waiting client
    // waits that much longer, and the nap costs no more for ending on time.
    static bool slacktaken = false;
    if (!slacktaken) {
        slacktaken = true;
        prctl(PR_SET_TIMERSLACK, 1UL);
    }
#endif
    // A signal that cuts the nap short costs only an early poll.
    timespec pause{static_cast<time_t>(length.count() / 1000000), static_cast<long>(length.count() % 1000000) * 1000};
    nanosleep(&pause, nullptr);
}

void parkthread()
{
    for (;;)
        pause();
}

bool askworkertostop(unsigned bound_ms)
{
    if (!started || pthread_equal(pthread_self(), worker))
        return false;
    stopping = true;
    wakeworker();
    const long long until = nowms() + bound_ms;
    while (!stopped && nowms() < until) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return stopped;
}

bool stopasked() { return stopping; }

void workerstopped()
{
    parked = true; // the park signal is not needed: the worker waits of its own
    stopped = true;
    for (;;)
        pause();
}

int stopwakefd() { return wake[0]; }

void askdiskchange(int steps, bool home)
{
    if (home) {
        changesteps = 0;
        changehome = true;
    }
    changesteps += steps;
    changeasked = true;
    wakeworker();
}

bool takediskchange(int& steps, bool& home)
{
    // Nothing asked, nothing to take: the pipe is left alone (a system call at every request
    // otherwise). Its flag is set before its byte, so a change asked from here on is seen by the
    // wait that its byte ends.
    if (!changeasked.load())
        return false;
    // The pipe is emptied before the flag is taken: a change asked meanwhile leaves its byte,
    // and the wait it ends finds the flag. A stop's byte taken here is no loss: its flag was
    // set before its byte, and the waits look at the flag first.
    if (wake[0] >= 0) {
        char bytes[64];
        while (read(wake[0], bytes, sizeof bytes) > 0) {
        }
    }
    if (!changeasked.exchange(false))
        return false;
    home = changehome.exchange(false);
    steps = changesteps.exchange(0);
    return true;
}

bool workerwanted() { return stopping || changeasked; }
