// The host directory as a kind of directory: every operation walks the host directory with
// walkdir and acts through the host calls.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/archive/decoders.h"
#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "drive/host/nameforms.h"
#include "drive/imagekinds.h"
#include "drive/listing.h"
#include "drive/relfile.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {


// Attribute byte of a directory entry.
constexpr unsigned char dirmask = attrclosed | kinddirectory; // a directory for path resolution: links never qualify
constexpr unsigned char notdel = attrpresent;
constexpr unsigned char dirtest = regulartest, isdirectory = attrclosed | kinddirectory; // RD: a directory proper

void couldnotopen(const char* path)
{
    errtochannel15(1);
    lfprintf("Couldn't open the directory \"%s\".\n", path);
}

// --- path resolution ------------------------------------------------------------------------

bool hostsubdir(const char* path, const patterns& want, char (&hostname)[hostnamesize], bool& found)
{
    found = false;
    bool image = false;
    bool opened = walkdir(path, [&](walkentry& entry) { return picksubdir(entry, want, hostname, found, image); },
                          nullptr, want.name);
    if (!opened)
        couldnotopen(path);
    return opened;
}

// --- open -----------------------------------------------------------------------------------

// The host name of a file the client names anew: name, ',' and type, in their host forms.
void makehostname(const filespec& spec, char (&hostname)[hostnamesize])
{
    hostname[0] = 0;
    appendhostform(hostname, sizeof hostname, spec.name, true, false);
    append(hostname, sizeof hostname, ",");
    appendhostform(hostname, sizeof hostname, spec.type, false, true);
}

// The listed name and type (16 and 3 bytes, 0-padded) of a host name a new file would get.
void listedas(const char* hostname, unsigned char (&key)[19])
{
    unsigned char record[recordsize];
    direntname(hostname, false, record);
    std::memset(key, 0, sizeof key);
    for (std::size_t i = 0; i < namelimit && record[nameat + i]; ++i)
        key[i] = record[nameat + i];
    std::memcpy(key + namelimit, record + typeat, typelimit);
}

// The first regular file of the directory whose name and type fields match; its host name
// goes to hostname, and where its own bytes start to dataat. False when none matches; then
// taken tells whether a new file listed as newkey (from listedas) would list alike with an entry,
// and *othertype (when given) whether a file of the name but of another type is there.
bool findregularfile(const char* path, const filespec& spec, char (&hostname)[hostnamesize], long long& dataat,
                     const unsigned char (&newkey)[19], bool& taken, bool& opened, bool* othertype = nullptr)
{
    bool found = false, other = false;
    opened = walkdir(path, [&](walkentry& entry) {
        if ((entry.record[attributeat] & regulartest) != regularfile) // directories, links and DEL entries never match
            return false;
        if (!reachable(entry, spec.name))
            return false;
        if (!namematches(entry, spec.name))
            return false;
        entry.record[typeat + typelimit] = 0;
        if (!matchname(entry.record + typeat, spec.type)) {
            other = other || entrystatus(entry);
            return false;
        }
        if (!entrystatus(entry))
            return false;
        if (!keephostname(hostname, entry.hostname))
            return false; // cannot be held whole, so it cannot be opened by its own name
        dataat = entry.dataat;
        found = true;
        return true;
    }, nullptr, spec.name);
    taken = opened && !found && keytaken(newkey);
    if (othertype)
        *othertype = other;
    return found;
}

// A new name may not hold what the drive reads as a pattern or a separator.
bool writeforbidden(const unsigned char* name) { return std::strpbrk(reinterpret_cast<const char*>(name), "*?:=") != nullptr; }

// A link, pipe, device or socket under the file's name is no file to LOAD, and it is not
// written through either: a link may lead out of the tree or to a pipe, and opening a pipe
// for writing waits for a reader. It counts as an existing file, replace flag or not.
bool occupied(const char* hostpath)
{
    struct stat status{};
    if (host.lstat(hostpath, &status) != 0)
        return false;
    return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// A stream opened that cannot be set up: closed, with the host's error of the setup told.
unsigned char dropstream(std::FILE* stream)
{
    int error = errno;
    host.fclose(stream);
    errno = error;
    errtochannel15(1);
    return openreply::failed;
}

// Open the file and bind it to the channel, at dataat: a PC64 file's reads start after its
// header.
unsigned char openforreading(int channel, const char* hostpath, long long dataat)
{
    // A file read as other bytes (a gzip is the file it holds): its decoded bytes.
    const char* slash = std::strrchr(hostpath, '/');
    if (decoderfor(slash ? slash + 1 : hostpath)) {
        storage s;
        if (!storageopen(hostpath, false, s))
            return openreply::failed;
        storagebind(channel, s, 0, storagesize(s));
        errtochannel15(0);
        return openreply::opened;
    }
    std::FILE* stream = host.fopen(hostpath, "rb");
    if (!stream) {
        errtochannel15(1);
        return openreply::failed;
    }
    if (dataat && std::fseek(stream, static_cast<long>(dataat), SEEK_SET) != 0)
        return dropstream(stream);
    hostbind(channel, stream, false);
    errtochannel15(0);
    return openreply::opened;
}

// A relative file: the .r00 file of the name, else a new one. A file of the name of another
// type (a host file that lists as REL without a PC64 header among them: it has no record
// length) is no relative file.
openresult hostrelopen(int channel, const char* path, const filespec& spec)
{
    filespec rel = spec;
    std::strcpy(reinterpret_cast<char*>(rel.type), "REL");
    const unsigned char nokey[19] = {}; // no name is made here from the search's "taken"
    char hostname[hostnamesize];
    bool opened = false, taken = false;
    long long dataat = 0;
    bool found = findregularfile(path, rel, hostname, dataat, nokey, taken, opened);
    bool isrel = found && dataat && r00named(hostname);
    if (opened && !found)
        found = findregularfile(path, spec, hostname, dataat, nokey, taken, opened);
    if (!opened) {
        errtochannel15(1);
        return unopened(path);
    }
    bool named = found || freer00name(path, spec.name, hostname);
    if (!named) {
        hostname[0] = 0;
        appendascii(hostname, namelimit + 1, spec.name);
    }
    char hostpath[joinedpathsize];
    std::snprintf(hostpath, sizeof hostpath, "%s%s", path, hostname);
    lfprintf("Open [%d]: \"%s\": ", channel, hostpath);

    if (!spec.name[0]) {
        seterror(dos::noname, 0);
        return openreply::failed;
    }
    if (unsigned status = relopenstatus(spec.relative, spec.recordlength, found, isrel, 0); status && !isrel) {
        seterror(status, 0);
        return openreply::failed;
    }
    if (found)
        return openr00(channel, hostpath, spec.relative, spec.recordlength);
    if (writeforbidden(spec.name)) {
        seterror(dos::badname, 0);
        return openreply::failed;
    }
    if (!named) { // every two digits taken
        seterror(dos::exists, 0);
        return openreply::failed;
    }
    return creater00(channel, hostpath, spec.name, spec.recordlength);
}

openresult hostopen(int channel, const char* path, const filespec& spec, bool replace)
{
    if (spec.relative)
        return hostrelopen(channel, path, spec);
    char hostname[hostnamesize];
    makehostname(spec, hostname);
    unsigned char newkey[19];
    listedas(hostname, newkey);
    bool opened = false, taken = false;
    long long dataat = 0;
    bool othertype = false; // a file of the name, of another type
    bool found = findregularfile(path, spec, hostname, dataat, newkey, taken, opened, &othertype);
    if (!opened) {
        errtochannel15(1);
        return unopened(path);
    }
    if (!found)
        makehostname(spec, hostname);

    char hostpath[joinedpathsize];
    std::snprintf(hostpath, sizeof hostpath, "%s%s", path, hostname);
    lfprintf("Open [%d]: \"%s\": ", channel, hostpath);

    if (!spec.name[0]) {
        seterror(dos::noname, 0);
        return openreply::failed;
    }
    // A file a channel writes is not opened again, and one a channel reads is not replaced.
    if (found && hostfileopen(hostpath, spec.mode != 'W')) {
        seterror(dos::writefileopen, 0);
        return openreply::failed;
    }
    if (spec.mode == 'W') {
        if (!found && replace && othertype) {
            seterror(dos::typemismatch, 0); // a file is replaced only by one of its type
            return openreply::failed;
        }
        if (!found && (writeforbidden(spec.name) || writeforbidden(spec.type))) {
            seterror(dos::badname, 0);
            return openreply::failed;
        }
        if (found && !replace) {
            seterror(dos::exists, 0);
            return openreply::failed;
        }
        // A name the new file would list under that another entry lists under already (its
        // name folds as the listing folds characters): the other would change its listed name.
        if (!found && taken) {
            seterror(dos::exists, 0);
            return openreply::failed;
        }
        if (occupied(hostpath)) {
            seterror(dos::exists, 0);
            return openreply::failed;
        }
        // A name another channel is SAVEing to is taken, though it is not on the host yet.
        if (!found && savegoingto(hostpath)) {
            seterror(dos::writefileopen, 0);
            return openreply::failed;
        }
        // A name not found is made anew even by @0:, never over a host file the host would
        // take for it (one of another case where the host folds case). A file @0: replaces
        // keeps its first bytes when they are a PC64 header.
        return hostsave(channel, hostpath, replace && found, found ? dataat : 0);
    }
    if (!found) {
        seterror(dos::notfound, 0);
        return openreply::failed;
    }
    // A relative file opens by its name alone as one, for records (a LOAD reads its bytes).
    if (channel != 0 && dataat && r00named(hostname))
        return openr00(channel, hostpath, false, 0);
    return openforreading(channel, hostpath, dataat);
}

// --- listings -------------------------------------------------------------------------------

} // namespace

void listfolderentry(int channel, walkentry& entry, const patterns& want, foldertally& tally)
{
    unsigned char* e = entry.record;
    if ((e[flagsat] & hiddenflag) || !passes(e, want))
        return;
    // Once full an entry is only counted, its status not read, unless date bounds need its date.
    if (tally.full && !datebounded(want)) {
        tally.left += tally.left < blocklimit;
        return;
    }
    if (!entrystatus(entry) || !datepasses(want, recorddate(e)))
        return;
    if (tally.full) {
        tally.left += tally.left < blocklimit;
        return;
    }
    // A PC64 file counts the sectors its bytes fill on a drive, as its disk did.
    std::uint32_t sectors = entry.dataat ? filesectorsof(e) : blocksof(e);
    if (entry.dataat && r00named(entry.hostname))
        sectors = relblocks(sectors); // and its side sectors
    if (!roomforline(channel, want, 2)) {
        tally.waiting = listingline(e, sectors, want, recorddate(e));
        tally.waitingblocks = sectors;
        tally.full = true;
        tally.left = 1;
        return;
    }
    listappend(channel, listingline(e, sectors, want, recorddate(e)));
    tally.total = std::min(tally.total + sectors, blocklimit);
}

std::uint32_t listfolderend(int channel, const patterns& want, foldertally& tally)
{
    if (tally.left == 1 && roomforline(channel, want, 1)) {
        listappend(channel, tally.waiting);
        tally.total = std::min(tally.total + tally.waitingblocks, blocklimit);
    } else if (tally.left)
        listappend(channel, closingline(morefiles, tally.left));
    return tally.total;
}

namespace {

openresult hostlistbasic(int channel, const char* path, const patterns& want)
{
    listappend(channel, basicheader);
    foldertally tally;
    int closed = 0;
    bool opened = walkdir(
        path,
        [&](walkentry& entry) {
            listfolderentry(channel, entry, want, tally);
            return false;
        },
        &closed);
    if (!opened)
        return unopenedlisting(channel, path);
    listappend(channel, closingline(blocksused, listfolderend(channel, want, tally)));
    errtochannel15(closed);
    return listed;
}

openresult hostlistraw(int channel, const char* path)
{
    listappend(channel, &rawlead, 1);
    listappend(channel, rawheader);
    int closed = 0;
    bool opened = walkdir(
        path,
        [&](walkentry& entry) { return entrystatus(entry) && !listappend(channel, entry.record, recordsize); },
        &closed);
    if (!opened)
        return unopenedlisting(channel, path);
    errtochannel15(closed);
    return listed;
}

// --- commands -------------------------------------------------------------------------------

// A host directory: the drive leaves any image it stood in.
void hostchdir(const char* path)
{
    int failed = host.chdir(path);
    if (!failed)
        currentimage[0] = 0;
    errtochannel15(failed);
}

// An image entered before that is no image now (gone or changed on the host) is only left: the
// drive stands in the directory that held it.
void hostparent()
{
    if (currentimage[0]) {
        currentimage[0] = 0;
        errtochannel15(0);
        return;
    }
    errtochannel15(host.chdir(".."));
}

bool hostmkdir(const char* path, const unsigned char* name, char (&logname)[hostnamesize])
{
    bool exists = false;
    bool opened = walkdir(path, [&](walkentry& entry) {
        if ((entry.record[attributeat] & kindmask) != kinddirectory)
            return false;
        if (!namematches(entry, name) || !entrystatus(entry))
            return false;
        exists = keephostname(logname, entry.hostname);
        return exists;
    }, nullptr, name);
    if (!opened) {
        couldnotopen(path);
        return false;
    }
    if (exists) {
        seterror(dos::exists, 0);
        return true;
    }
    logname[0] = 0;
    if (writeforbidden(name)) {
        appendascii(logname, sizeof logname, name);
        seterror(dos::badname, 0);
        return true;
    }
    appendhostform(logname, sizeof logname, name, true, true);
    if (name[0]) { // an empty name would only retry the resolved directory itself
        char joined[joinedpathsize];
        std::snprintf(joined, sizeof joined, "%s%s", path, logname);
        errtochannel15(host.mkdir(joined, 0777));
    }
    return true;
}

bool hostremove(const char* path, const unsigned char* name, const unsigned char* type, int flag,
            char (&logname)[hostnamesize])
{
    bool found = false;
    bool opened = walkdir(path, [&](walkentry& entry) {
        unsigned char attribute = entry.record[attributeat];
        if (flag ? (attribute & dirtest) != isdirectory : (attribute & kindmask) == kinddirectory)
            return false;
        if (!(attribute & notdel) || (!flag && !reachable(entry, name)))
            return false;
        if (!namematches(entry, name))
            return false;
        entry.record[typeat + typelimit] = 0;
        if ((!flag && !matchname(entry.record + typeat, type)) || !entrystatus(entry))
            return false;
        // A file a channel holds open is left, as a drive leaves it: the count tells.
        if (!flag && hostfileopen(entry.joinedpath, false))
            return false;
        found = keephostname(logname, entry.hostname);
        return found;
    }, nullptr, name);
    if (!opened) {
        couldnotopen(path);
        return false;
    }
    if (!found) {
        seterror(dos::scratched, 0);
        appendascii(logname, sizeof logname, name);
        if (!flag) {
            appendascii(logname, sizeof logname, reinterpret_cast<const unsigned char*>(","));
            appendascii(logname, sizeof logname, type);
        }
        return true;
    }
    char joined[joinedpathsize];
    std::snprintf(joined, sizeof joined, "%s%s", path, logname);
    if (!flag && lockedfile(joined)) {
        seterror(dos::accessdenied, 0);
        return true;
    }
    errtochannel15(flag ? host.rmdir(joined) : host.unlink(joined));
    return true;
}

// A host directory has no allocation of its own to put right: V only answers.
void hostvalidate(const char*) { seterror(dos::ok, 0); }

// A host folder keeps no lock bit of its own: L is a command it cannot do.
bool hostlock(const char*, const unsigned char* name, const unsigned char*, char (&logname)[hostnamesize], bool&)
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::unknowncommand, 0);
    return true;
}

} // namespace

// --- shared with the folders inside archives ------------------------------------------------

bool keephostname(char (&out)[hostnamesize], const char* name)
{
    std::size_t length = std::strlen(name);
    if (length >= sizeof out)
        return false;
    std::memcpy(out, name, length + 1);
    return true;
}

bool picksubdir(walkentry& entry, const patterns& want, char (&hostname)[hostnamesize], bool& found, bool& image)
{
    unsigned char attribute = entry.record[attributeat];
    bool directory = (attribute & dirmask) == dirmask;
    if (!directory && (image || (attribute & regulartest) != regularfile || !imagenamed(entry.hostname)))
        return false;
    entry.record[typeat + typelimit] = 0;
    if (!namematches(entry, want.name) || !matchname(entry.record + typeat, want.type) || !entrystatus(entry))
        return false;
    if (!directory) {
        image = kindof(entry.hostname, entry.size) && keephostname(hostname, entry.hostname);
        found = image;
        return false;
    }
    found = keephostname(hostname, entry.hostname);
    return true;
}

const dirops hostdir = {
    hostsubdir, hostopen, hostlistbasic, hostlistraw, hostchdir, hostparent, hostmkdir, hostremove,
    hostrename, hostcopy, hostnewdisk, hostvalidate, hostlock,
};
