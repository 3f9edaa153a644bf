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
}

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
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    auto n = static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length) : sizeof line - 1;
    logfile_write(line, n);
    panel_note(line, n);
}

void lfwrite(const char* text)
{
    if (open)
        logfile_write(text, std::strlen(text));
}

void lfclose()
{
    if (open.exchange(false))
        logfile_close();
}
