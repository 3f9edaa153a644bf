// The worker thread on POSIX. It takes the deadline's SIGALRM, so that the deadline interrupts
// its blocking calls; the shutdown and job-control signals go to the main thread. POSIX cannot
// kill a thread, so stopping it parks it for good in a signal handler wherever it is; the
// process exit ends it.
#include <atomic>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "platform/posix/mainsignals.h"
#include "platform/thread.h"

namespace {

constexpr int parksignal = SIGUSR2;
pthread_t worker;
void (*workerentry)(void*) = nullptr;
std::atomic<bool> started{false};
std::atomic<bool> parked{false};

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
    struct sigaction action{};
    action.sa_handler = park;
    sigfillset(&action.sa_mask);
    sigaction(parksignal, &action, nullptr);

    sigset_t shutdown, previous;
    mainsignals(shutdown);
    pthread_sigmask(SIG_BLOCK, &shutdown, &previous);
    started = pthread_create(&worker, nullptr, run, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

void stopworker()
{
    if (!started || pthread_equal(pthread_self(), worker))
        return;
    pthread_kill(worker, parksignal);
    // The park is prompt; the bound only guards against a thread the system does not run.
    for (int i = 0; i < 1000 && !parked; ++i) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void parkthread()
{
    for (;;)
        pause();
}
