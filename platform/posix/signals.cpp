// SIGINT and SIGTERM run the shutdown, and so do SIGHUP (the terminal was closed) and SIGQUIT.
// SIGPIPE is ignored: a write to a peer that went away fails with EPIPE instead of ending us.
#include <csignal>
#include <pthread.h>

#include "platform/posix/mainsignals.h"
#include "platform/signals.h"

const char stophelp[] = "On a terminal a status panel shows what is served; Enter or C ends it,\n"
                        "as do SIGINT, SIGTERM, SIGHUP and SIGQUIT. See fenneld(1).\n";

namespace {
constexpr int shutdownsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}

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
}

void holdshutdown()
{
    sigset_t shutdown;
    sigemptyset(&shutdown);
    for (int sig : shutdownsignals)
        sigaddset(&shutdown, sig);
    pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}
