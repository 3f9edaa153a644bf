// The searches and names that the host directory's rename, copy and new disk share.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/dirops.h"
#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "drive/host/hostsearch.h"
#include "drive/host/nameforms.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

// Walks a host directory to find a file or a clash of names, and builds the host names, paths and
// log text that go with it. Both searches keep two answers apart: the return value says whether
// the directory could be read, a reference argument whether an entry matched. Their callbacks end
// the walk by returning true. hostrename shows the order: find the old file, log it, build the new
// name, look for a clash, then join the paths.
void hostcouldnotopen(const char* path)
{
    // Before the print, which could change the errno that the failed walk left.
    errtochannel15(1);
    lfprintf("Couldn't open the directory \"%s\".\n", path);
}

void hostlogsource(movelog& log, const char* path, const char* hostname, const unsigned char* clientname)
{
    // A second source follows a comma, so two calls leave "path/a","path/b" in the list.
    if (log.from[0])
        append(log.from, sizeof log.from, ",");
    append(log.from, sizeof log.from, "\"");
    append(log.from, sizeof log.from, path);
    if (hostname)
        append(log.from, sizeof log.from, hostname);
    else
        appendascii(log.from, sizeof log.from, clientname);
    append(log.from, sizeof log.from, "\"");
}

bool hostfindfile(const char* path, const patterns& want, char (&hostname)[hostnamesize], unsigned char (&type)[4],
              long long& dataat, bool& found)
{
    found = false;
    return walkdir(path, [&](walkentry& entry) {
        if ((entry.record[attributeat] & regulartest) != regularfile || !reachable(entry, want.name))
            return false; // directories, links and DEL entries never match, hidden files by a '.'
        if (!namematches(entry, want.name))
            return false;
        entry.record[typeat + typelimit] = 0;
        if (!matchname(entry.record + typeat, want.type) || !entrystatus(entry))
            return false;
        std::size_t length = std::strlen(entry.hostname);
        if (length >= sizeof hostname)
            return false; // cannot be held whole, so it cannot be reached by its own name
        std::memcpy(hostname, entry.hostname, length + 1);
        std::memcpy(type, entry.record + typeat, sizeof type - 1);
        type[sizeof type - 1] = 0; // the status has filled the date behind it
        dataat = entry.dataat;
        found = true;
        return true;
    }, nullptr, want.name);
}

bool hostfindtaken(const char* path, const unsigned char* name, const unsigned char* type, bool& taken)
{
    // The walk's table holds every name the directory lists under, the marked names that reach
    // an entry and the plain names that entries listed alike have given up.
    bool opened = walkdir(path, [](walkentry&) { return true; }, nullptr, name);
    unsigned char key[19] = {};
    for (std::size_t i = 0; i < namelimit && name[i]; ++i)
        key[i] = name[i];
    for (std::size_t i = 0; i < typelimit && type[i]; ++i)
        key[namelimit + i] = type[i];
    taken = opened && keytaken(key);
    return opened;
}

void newhostname(const unsigned char* newname, const char* oldname, const unsigned char* pc64type,
                 char (&out)[hostnamesize])
{
    out[0] = 0;
    std::ptrdiff_t extension = pc64type ? -1 : extensionstart(oldname, std::strlen(oldname), false);
    // A name with a '.' and nothing after it would list cut at that '.': a ',' ends it instead.
    bool dotted = std::strchr(reinterpret_cast<const char*>(newname), '.') != nullptr;
    bool ends = !pc64type && extension < 0 && !dotted;
    appendhostform(out, sizeof out, newname, true, ends);
    if (pc64type) {
        append(out, sizeof out, ",");
        appendhostform(out, sizeof out, pc64type, false, true);
    } else if (extension >= 0)
        append(out, sizeof out, oldname + extension);
    else if (dotted)
        append(out, sizeof out, ",");
}

void hostjoin(char (&out)[joinedpathsize], const char* path, const char* hostname)
{
    // Nothing is put between the two, so path must bring its closing '/'.
    std::snprintf(out, sizeof out, "%s%s", path, hostname);
}
