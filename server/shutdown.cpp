// The orderly shutdown: on a signal, the panel's button, or a link that is gone for good.
#include <atomic>

#include "link/link.h"
#include "platform/deadline.h"
#include "platform/panel.h"
#include "platform/signals.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace {

// How long the stop waits for the worker to end the request under way and close the open files.
// A request waits at most a link second for each byte, so the worker is back well within it
// unless a host call hangs; then the stop goes on without it.
constexpr unsigned closebound_ms = 3000;

[[noreturn]] void endserver(const char* lastline, int status, const char* why = nullptr)
{
    // Only the first shutdown goes through: a second signal, or a signal and the worker's end
    // of a lost link at once, must not end the log twice.
    static std::atomic<bool> ending{false};
    holdshutdown();
    if (ending.exchange(true))
        parkthread();

    // The worker closes the open files first (asked from the worker itself, as when the link
    // is gone, it has done so already). Then it writes nothing more once stopped (a worker
    // that ends the program stops no one), and no deadline it left armed may expire now, so
    // the log ends with lastline.
    askworkertostop(closebound_ms);
    stopworker();
    canceldeadline();
    linkshutdown();
    panel_restore();
    if (why)
        startnote("%s", why); // after the panel, which would draw over it
    if (lfisopen()) {
        if (lastline)
            lfwrite(lastline);
        lfclose();
    }
    endprocess(status);
}

} // namespace

void terminate(int) { endserver("Terminated.\n", 0); }

void linklost(const char* why) { endserver(nullptr, 1, why); }
