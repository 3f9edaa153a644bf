// SIGINT and SIGTERM run the shutdown.
#include <csignal>
#include <pthread.h>

#include "platform/signals.h"

void installshutdown(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask); // nothing else runs on top of the shutdown
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void holdshutdown()
{
    sigset_t shutdown;
    sigemptyset(&shutdown);
    sigaddset(&shutdown, SIGINT);
    sigaddset(&shutdown, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}
