// The log: each text is formatted into a local buffer and appended with one write, so a line
// is never torn and no lock is ever held that a signal handler or a stopped worker could need.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/logfile.h"
#include "platform/panel.h"
#include "state/log.h"

namespace {
std::atomic<bool> open{false};
char logname[256] = "";
fileid logidentity;
bool identified = false;
#ifdef _WIN32
constexpr bool windowsnames = true;
#else
constexpr bool windowsnames = false;
#endif
// Taken by whichever write comes first, the deadline handler's among them.
std::atomic<const char*> held{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// Copy what is held to the front of out (of size room); its length, 0 when nothing was held.
// On the worker (panel) the status window hears of it as of any line; the deadline handler's
// writes leave the window alone.
std::size_t takeheld(char* out, std::size_t room, bool panel)
{
    const char* text = held.exchange(nullptr);
    if (!text)
        return 0;
    std::size_t length = std::strlen(text);
    if (panel)
        panel_note(text, length);
    if (length >= room) { // never for the short texts held: written alone
        logfile_write(text, length);
        return 0;
    }
    std::memcpy(out, text, length);
    return length;
}

void settle(bool panel)
{
    char text[64];
    if (std::size_t length = takeheld(text, sizeof text, panel); length && open)
        logfile_write(text, length);
}
} // namespace

bool lfopen(const char* name)
{
    open = logfile_open(name);
    if (open) {
        // The last part of the name is what a listing of its folder meets.
        const char* last = name;
        for (const char* at = name; *at; ++at)
            if (*at == '/' || (windowsnames && *at == '\\'))
                last = at + 1;
        std::snprintf(logname, sizeof logname, "%s", last);
        identified = logfile_id(logidentity);
    }
    return open;
}

bool islogfile(const char* hostpath, const char* name)
{
    if (!identified || !open || std::strcmp(name, logname) != 0)
        return false;
    fileid id;
    return fileidat(hostpath, id) && samefile(id, logidentity);
}

bool lfisopen() { return open; }

void lfprintf(const char* format, ...)
{
    if (!open)
        return;
    char line[4096];
    std::size_t before = takeheld(line, 64, true);
    char* own = line + before;
    std::size_t room = sizeof line - before;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(own, room, format, args);
    va_end(args);
    if (length < 0) {
        if (before)
            logfile_write(line, before);
        return;
    }
    auto n = static_cast<std::size_t>(length) < room ? static_cast<std::size_t>(length) : room - 1;
    logfile_write(line, before + n);
    panel_note(own, n);
}

void lfwrite(const char* text)
{
    if (!open)
        return;
    char both[256];
    std::size_t before = takeheld(both, sizeof both, false);
    std::size_t length = std::strlen(text);
    if (before == 0 || before + length > sizeof both) {
        if (before)
            logfile_write(both, before);
        logfile_write(text, length);
        return;
    }
    std::memcpy(both + before, text, length);
    logfile_write(both, before + length);
}

void lfhold(const char* text)
{
    settle(true);
    held = text;
}

void lfsettle() { settle(true); }

void lfclose()
{
    settle(false);
    if (open.exchange(false))
        logfile_close();
}
