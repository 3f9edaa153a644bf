// SIGINT and SIGTERM run the shutdown.
#include <csignal>

#include "platform/signals.h"

void installshutdown(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask); // nothing else runs on top of the shutdown
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
