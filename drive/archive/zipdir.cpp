// A folder of a ZIP archive entered as a directory, read-only: its members list and match as a
// host folder's files do (the same walk, listed names, marks and order), folders inside are
// directories, members that are images, tapes or archives are entered as their kind. Every
// write answers 26 WRITE PROTECT ON.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "drive/archive/archive.h"
#include "drive/archive/memberrel.h"
#include "drive/archive/zipnames.h"
#include "drive/archive/zipread.h"
#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "drive/host/nameforms.h"
#include "drive/image/imageops.h"
#include "drive/listing.h"
#include "drive/relfile.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::uint32_t folderentry = 0xFFFFFFFF;

// The folder a walk lists: the ZIP's directory, and for each name given to the walk the offset
// of its member's record (folderentry for a folder that only the paths of members name).
struct folderwalk {
    const archivespot* spot;
    std::span<const unsigned char> directory;
    unsigned count = 0;
};
std::vector<std::uint32_t> entryat;     // by the walk's index; grown once, kept
std::vector<std::uint64_t> foldersseen; // hashes of the folder names given, for one walk

std::uint64_t hashof(const char* text, std::size_t length)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3u;
    return h;
}

int readnames(void* context, bool (*add)(const char* name, unsigned mode))
{
    folderwalk& w = *static_cast<folderwalk*>(context);
    entryat.clear();
    foldersseen.clear();
    const char* folder = w.spot->folder;
    std::size_t folderlength = std::strlen(folder);
    std::size_t at = 0;
    zipmember m;
    for (unsigned i = 0; i < w.count; ++i) {
        std::size_t record = at;
        if (!zipnext(w.directory, at, m))
            return EIO; // the rest of the directory does not fit the archive
        char name[hostpathsize];
        if (!zipmembername(m, name) || std::strncmp(name, folder, folderlength) != 0)
            continue;
        const char* child = name + folderlength;
        const char* slash = std::strchr(child, '/');
        if (!*child || slash == child)
            continue;
        if (slash) { // a folder: the member for it, or members inside it
            std::size_t length = static_cast<std::size_t>(slash - child);
            std::uint64_t h = hashof(child, length);
            if (std::find(foldersseen.begin(), foldersseen.end(), h) != foldersseen.end())
                continue;
            foldersseen.push_back(h);
            name[folderlength + length] = 0;
            entryat.push_back(slash[1] ? folderentry : static_cast<std::uint32_t>(record));
            if (!add(child, S_IFDIR))
                return ENOMEM;
            continue;
        }
        entryat.push_back(static_cast<std::uint32_t>(record));
        if (!add(child, S_IFREG))
            return ENOMEM;
    }
    return 0;
}

bool memberof(const folderwalk& w, std::uint32_t index, zipmember& m)
{
    if (index >= entryat.size() || entryat[index] == folderentry)
        return false;
    std::size_t at = entryat[index];
    return zipnext(w.directory, at, m);
}

bool pc64header(void* context, std::uint32_t index, unsigned char (&header)[pc64headersize])
{
    folderwalk& w = *static_cast<folderwalk*>(context);
    zipmember m;
    return memberof(w, index, m) && m.size >= pc64headersize &&
           zipextract(w.spot->s, m, std::span<unsigned char>(header, pc64headersize)) == zipstatus::ok &&
           std::memcmp(header, "C64File\0", 8) == 0;
}

// A member's MS-DOS date and time (local time) as the host's clock counts.
std::time_t dostime(std::uint16_t date, std::uint16_t time)
{
    std::tm t{};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = std::max(1, (date >> 5) & 15) - 1;
    t.tm_mday = std::max(1, date & 31);
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 63;
    t.tm_sec = (time & 31) * 2;
    t.tm_isdst = -1;
    std::time_t made = std::mktime(&t);
    return made == static_cast<std::time_t>(-1) ? 0 : made;
}

bool memberstatus(void* context, std::uint32_t index, struct stat& status)
{
    folderwalk& w = *static_cast<folderwalk*>(context);
    status = {};
    zipmember m;
    bool member = memberof(w, index, m);
    bool folder = index < entryat.size() && (!member || (m.namelength && m.name[m.namelength - 1] == '/'));
    status.st_mode = folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    status.st_size = folder || !member ? 0 : static_cast<off_t>(m.size);
    status.st_mtime = member ? dostime(m.date, m.time) : 0;
    return index < entryat.size();
}

// The ZIP folder at a resolved path: its archive walked to, its directory read. False with the
// error channel set and the log told.
bool openfolder(const char* path, archivespot& spot, folderwalk& w)
{
    char hostpath[hostpathsize];
    std::size_t length = std::strlen(path);
    if (length < 2 || length > sizeof hostpath) {
        seterror(dos::pathnotfound, 0);
        return false;
    }
    std::memcpy(hostpath, path, length - 1);
    hostpath[length - 1] = 0;
    if (!archivewalk(hostpath, spot))
        return false;
    if (!spot.infolder && !zipnamed(spot.name)) {
        storageclose(spot.s);
        seterror(dos::pathnotfound, 0);
        return false;
    }
    w.spot = &spot;
    zipstatus status = zipdirectory(spot.s, w.directory, w.count);
    if (status != zipstatus::ok) {
        ziperror(status, spot.shown, nullptr);
        storageclose(spot.s);
        return false;
    }
    return true;
}

namesource sourceof(folderwalk& w) { return {readnames, pc64header, memberstatus, &w}; }

// --- operations -----------------------------------------------------------------------------

bool zipsubdir(const char* path, const patterns& want, char (&hostname)[hostnamesize], bool& found)
{
    found = false;
    archivespot spot;
    folderwalk w;
    if (!openfolder(path, spot, w))
        return false;
    bool image = false;
    namesource source = sourceof(w);
    bool walked = walknames(
        path, source, [&](walkentry& entry) { return picksubdir(entry, want, hostname, found, image); }, nullptr,
        want.name);
    storageclose(spot.s);
    if (!walked)
        errtochannel15(1);
    return walked;
}

openresult zipopen(int channel, const char* path, const filespec& spec, bool replace)
{
    if (!announceopen(channel, path, spec))
        return openreply::failed;
    if (spec.mode == 'W' || replace) {
        seterror(dos::writeprotect, 0);
        return openreply::failed;
    }
    archivespot spot;
    folderwalk w;
    if (!openfolder(path, spot, w))
        return openreply::failed;
    char hostname[hostnamesize] = "";
    long long dataat = 0;
    bool found = false, relative = false;
    namesource source = sourceof(w);
    bool walked = walknames(path, source, [&](walkentry& entry) {
        if ((entry.record[attributeat] & regulartest) != regularfile)
            return false;
        if (!reachable(entry, spec.name) || !namematches(entry, spec.name))
            return false;
        entry.record[typeat + typelimit] = 0;
        if (!matchname(entry.record + typeat, spec.type) || !entrystatus(entry) || !keephostname(hostname, entry.hostname))
            return false;
        relative = entry.dataat && r00named(entry.hostname); // a PC64 relative file
        dataat = entry.dataat;
        found = true;
        return true;
    }, nullptr, spec.name);
    storageclose(spot.s);
    if (!walked) {
        errtochannel15(1);
        return openreply::failed;
    }
    if (!found) {
        seterror(spec.relative ? dos::writeprotect : dos::notfound, 0); // a new relative file would be written
        return openreply::failed;
    }
    if (spec.relative && !relative) { // a file of the name that is no relative file
        seterror(relopenstatus(true, spec.recordlength, true, false, 0), 0);
        return openreply::failed;
    }
    // The member's path: the folder's (without its closing '/') and the member's name.
    char member[hostpathsize];
    std::size_t folderlength = std::strlen(path) - 1, namelength = std::strlen(hostname);
    if (folderlength + 1 + namelength >= sizeof member) {
        seterror(dos::notfound, 0);
        return openreply::failed;
    }
    std::memcpy(member, path, folderlength);
    member[folderlength] = '/';
    std::memcpy(member + folderlength + 1, hostname, namelength + 1);
    storage s;
    if (!storageopen(member, false, s))
        return openreply::failed;
    if (relative && (spec.relative || channel != 0)) // its records; a LOAD takes its bytes
        return memberrelopen(channel, s, spec.relative, spec.recordlength);
    long long bytes = storagesize(s); // of a gzip member, what it inflates to
    storagebind(channel, s, dataat, std::max<long long>(bytes - dataat, 0));
    errtochannel15(0);
    return openreply::opened;
}

// The header of a folder's listing: the folder's (or the archive's) name and "ZIP".
listrecord headerline(const archivespot& spot)
{
    listrecord r = basicheader;
    const char* name = spot.folder[0] ? spot.folder : spot.name;
    std::size_t length = std::strlen(name);
    if (spot.folder[0]) { // the last folder of the path
        --length;
        const char* from = name;
        for (std::size_t i = 0; i < length; ++i)
            if (name[i] == '/')
                from = name + i + 1;
        length -= static_cast<std::size_t>(from - name);
        name = from;
    }
    unsigned char title[titlelimit];
    listedform(name, length, true, true, title, titlelimit);
    for (std::size_t i = 0; i < titlelimit; ++i)
        r[titleat + i] = title[i] ? title[i] : ' ';
    static const char tail[] = "  ZIP";
    std::memcpy(r.data() + headertailat, tail, headertaillimit);
    return r;
}

openresult notlisted(int channel, const char* path)
{
    buffbytes[channel] = 0;
    return unopened(path);
}

openresult ziplistbasic(int channel, const char* path, const patterns& want)
{
    archivespot spot;
    folderwalk w;
    if (!openfolder(path, spot, w))
        return notlisted(channel, path);
    listappend(channel, headerline(spot));
    foldertally tally; // as a host folder's listing
    int closed = 0;
    namesource source = sourceof(w);
    walknames(path, source, [&](walkentry& entry) {
        listfolderentry(channel, entry, want, tally);
        return false;
    }, &closed);
    storageclose(spot.s);
    listfolderend(channel, want, tally);
    listappend(channel, closingline(blocksfree, 0));
    errtochannel15(closed);
    return listed;
}

openresult ziplistraw(int channel, const char* path)
{
    archivespot spot;
    folderwalk w;
    if (!openfolder(path, spot, w))
        return notlisted(channel, path);
    listappend(channel, &rawlead, 1);
    listappend(channel, rawheader);
    int closed = 0;
    namesource source = sourceof(w);
    walknames(path, source, [&](walkentry& entry) {
        return entrystatus(entry) && !listappend(channel, entry.record, recordsize);
    }, &closed);
    storageclose(spot.s);
    errtochannel15(closed);
    return listed;
}

// CD into a folder: only one that can be read.
void zipchdir(const char* path)
{
    archivespot spot;
    folderwalk w;
    if (!openfolder(path, spot, w))
        return;
    storageclose(spot.s);
    imagechdir(path);
}

bool refusename(const unsigned char* name, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::writeprotect, 0);
    return true;
}

bool zipmkdir(const char*, const unsigned char* name, char (&logname)[hostnamesize]) { return refusename(name, logname); }

bool zipremove(const char*, const unsigned char* name, const unsigned char*, int, char (&logname)[hostnamesize])
{
    return refusename(name, logname);
}

bool ziprename(const char*, const unsigned char* newname, const patterns&, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    seterror(dos::writeprotect, 0);
    return true;
}

bool zipcopy(const char*, const unsigned char* newname, std::span<const patterns>, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    seterror(dos::writeprotect, 0);
    return true;
}

bool zipnewdisk(const char*, const unsigned char* name, const unsigned char*, char (&logname)[hostnamesize])
{
    return refusename(name, logname);
}

void zipvalidate(const char*) { seterror(dos::writeprotect, 0); }

bool ziplock(const char*, const unsigned char* name, const unsigned char*, char (&logname)[hostnamesize], bool&)
{
    return refusename(name, logname);
}

} // namespace

const dirops zipdir = {
    zipsubdir, zipopen, ziplistbasic, ziplistraw, zipchdir, imageparent, zipmkdir, zipremove, ziprename, zipcopy,
    zipnewdisk, zipvalidate, ziplock,
};
