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
        // Ends the name field, so that a name filling all of it stops there for matchname.
        entry.record[nameat + namelimit] = 0;
        if (!matchname(entry.record, want.name))
            return false;
        entry.record[typeat + typelimit] = 0;
        // entrystatus comes last, so it is asked about entries whose name and type match already.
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
    });
}

bool hostfindtaken(const char* path, const unsigned char* name, const unsigned char* type, bool& taken)
{
    taken = false;
    return walkdir(path, [&](walkentry& entry) {
        entry.record[nameat + namelimit] = 0;
        entry.record[typeat + typelimit] = 0;
        // strcmp and not matchname: the new name is compared literally, without pattern matching.
        // An entry without a status does not count as taken.
        taken = !std::strcmp(reinterpret_cast<char*>(entry.record), reinterpret_cast<const char*>(name)) &&
                !std::strcmp(reinterpret_cast<char*>(entry.record + typeat), reinterpret_cast<const char*>(type)) &&
                entrystatus(entry);
        // Stopping at the first hit keeps taken true; a further entry would overwrite it.
        return taken;
    });
}

void newhostname(const unsigned char* newname, const char* oldname, const unsigned char* pc64type,
                 char (&out)[hostnamesize])
{
    out[0] = 0;
    // The limit caps the name part at namelimit characters before a type is added.
    appendascii(out, namelimit + 1, newname);
    if (pc64type) {
        append(out, sizeof out, ",");
        appendascii(out, sizeof out, pc64type);
        return;
    }
    // Negative when oldname has no type part. Then a new name A.B becomes "A.B," and AB stays as
    // it is.
    std::ptrdiff_t extension = extensionstart(oldname, std::strlen(oldname), false);
    if (extension >= 0)
        append(out, sizeof out, oldname + extension);
    else if (std::strchr(out, '.'))
        append(out, sizeof out, ",");
}

void hostjoin(char (&out)[joinedpathsize], const char* path, const char* hostname)
{
    // Nothing is put between the two, so path must bring its closing '/'.
    std::snprintf(out, sizeof out, "%s%s", path, hostname);
}
