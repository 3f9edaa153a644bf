// SIGINT and SIGTERM run the shutdown, and so do SIGHUP (the terminal was closed) and SIGQUIT.
// SIGPIPE is ignored: a write to a peer that went away fails with EPIPE instead of ending us.
// SIGUSR1 and SIGUSR2 only ask the worker for a disk change.
#include <cerrno>
#include <csignal>
#include <pthread.h>

#include "platform/posix/mainsignals.h"
#include "platform/signals.h"
#include "platform/thread.h"

const char stophelp[] = "On a terminal a status panel shows what is served; Enter or C ends it,\n"
                        "as do SIGINT, SIGTERM, SIGHUP and SIGQUIT. See fenneld(1).\n";

namespace {
constexpr int shutdownsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void ondiskchange(int sig)
{
    int error = errno; // the wake's write may set it under the main thread's feet
    askdiskchange(sig == SIGUSR1 ? 1 : -1, false);
    errno = error;
}
} // namespace

void installshutdown(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask); // nothing else runs on top of the shutdown
    for (int sig : shutdownsignals)
        sigaction(sig, &action, nullptr);
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

void mainsignals(sigset_t& set)
{
    sigemptyset(&set);
    for (int sig : shutdownsignals)
        sigaddset(&set, sig);
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    // The worker's host calls are never cut short by a disk change asked.
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
}

void installdiskchange()
{
    struct sigaction action{};
    action.sa_handler = ondiskchange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    sigaction(SIGUSR2, &action, nullptr);
}

void holdshutdown()
{
    sigset_t shutdown;
    sigemptyset(&shutdown);
    for (int sig : shutdownsignals)
        sigaddset(&shutdown, sig);
    pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}
