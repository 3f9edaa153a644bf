// SIGINT and SIGTERM through the C runtime, and the console's own events (Ctrl+C, Ctrl+Break,
// the console window closed, logoff, system shutdown), all run the shutdown.
#include <csignal>
#include <windows.h>

#include "platform/signals.h"

const char stophelp[] = "A status window shows what is served; its button Close Skylark ends it,\n"
                        "as do Ctrl+C and Ctrl+Break. See readme.txt beside the program.\n";

namespace {

void (*shutdownhandler)(int) = nullptr;

BOOL WINAPI consoleevent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        shutdownhandler(SIGINT); // never returns
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void installshutdown(void (*handler)(int))
{
    shutdownhandler = handler;
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    SetConsoleCtrlHandler(consoleevent, TRUE);
}

// The console's events arrive on threads of their own and the C runtime's signals do not nest,
// so there is nothing to hold back here; the shutdown itself lets only its first caller through.
void holdshutdown() {}

// Windows has no user signals: the window's buttons change disks.
void installdiskchange() {}
