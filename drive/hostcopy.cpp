// Rename, copy and new disk in a host directory: the new host name is the client's name through
// c64toascii followed by the type part of the (first) old host name, so the file lists with its
// old type; a new disk is a blank image named after its disk name. Nothing ever replaces an
// existing name. A PC64 file is renamed in its header and keeps its host name; a copy of one
// is a new file of today's host form (NAME,TYPE) holding its bytes without the header.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/dirops.h"
#include "drive/dirwalk.h"
#include "drive/hostops.h"
#include "drive/image.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {


// The sources of one copy and the block it moves through: static, as the channel buffers are.
char sourcenames[maxsources][hostnamesize];
long long sourcedata[maxsources]; // where each source's own bytes start
unsigned char copybuffer[16384];

void couldnotopen(const char* path)
{
    errtochannel15(1);
    lfprintf("Couldn't open the directory \"%s\".\n", path);
}

// One more quoted name in the log's list: the host path, or the client's name when unfound.
void logsource(movelog& log, const char* path, const char* hostname, const unsigned char* clientname)
{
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

// The first regular file whose name and type fields match; its host name, its type field
// (3 bytes and a 0) and where its own bytes start are kept. False when the directory cannot be
// read.
bool findfile(const char* path, const patterns& want, char (&hostname)[hostnamesize], unsigned char (&type)[4],
              long long& dataat, bool& found)
{
    found = false;
    return walkdir(path, [&](walkentry& entry) {
        if ((entry.record[attributeat] & regulartest) != regularfile || !reachable(entry, want.name))
            return false; // directories, links and DEL entries never match, hidden files by a '.'
        entry.record[nameat + namelimit] = 0;
        if (!matchname(entry.record, want.name))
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
    });
}

// Whether an entry of any kind lists under exactly this name and type already (the drive's
// own view of "exists"; the host's refusal of an existing host name comes on top).
bool findtaken(const char* path, const unsigned char* name, const unsigned char* type, bool& taken)
{
    taken = false;
    return walkdir(path, [&](walkentry& entry) {
        entry.record[nameat + namelimit] = 0;
        entry.record[typeat + typelimit] = 0;
        taken = !std::strcmp(reinterpret_cast<char*>(entry.record), reinterpret_cast<const char*>(name)) &&
                !std::strcmp(reinterpret_cast<char*>(entry.record + typeat), reinterpret_cast<const char*>(type)) &&
                entrystatus(entry);
        return taken;
    });
}

// The new host name: newname through c64toascii, then oldname's type part as it stands. A name
// with a '.' and no type part gets a ',' after it, or the '.' would be read as a type. From a
// PC64 file (type its listed type), the type goes after a ',' as for every file made anew.
void newhostname(const unsigned char* newname, const char* oldname, const unsigned char* pc64type,
                 char (&out)[hostnamesize])
{
    out[0] = 0;
    appendascii(out, namelimit + 1, newname);
    if (pc64type) {
        append(out, sizeof out, ",");
        appendascii(out, sizeof out, pc64type);
        return;
    }
    std::ptrdiff_t extension = extensionstart(oldname, std::strlen(oldname), false);
    if (extension >= 0)
        append(out, sizeof out, oldname + extension);
    else if (std::strchr(out, '.'))
        append(out, sizeof out, ",");
}

void join(char (&out)[joinedpathsize], const char* path, const char* hostname)
{
    std::snprintf(out, sizeof out, "%s%s", path, hostname);
}

// Append the file at sourcepath, from dataat to its end, to the stream; false with errno
// telling why.
bool appendfile(std::FILE* out, const char* sourcepath, long long dataat)
{
    std::FILE* in = host.fopen(sourcepath, "rb");
    if (!in)
        return false;
    bool ok = true;
    int error = 0;
    if (dataat && std::fseek(in, static_cast<long>(dataat), SEEK_SET) != 0) {
        error = errno ? errno : EIO;
        host.fclose(in);
        errno = error;
        return false;
    }
    for (;;) {
        std::size_t got = host.fread(copybuffer, 1, sizeof copybuffer, in);
        if (got && host.fwrite(copybuffer, 1, got, out) != got) {
            ok = false;
            error = errno ? errno : EIO;
            break;
        }
        if (got < sizeof copybuffer) {
            if (!std::feof(in)) { // short without the end: the host failed
                ok = false;
                error = errno ? errno : EIO;
            }
            break;
        }
    }
    host.fclose(in);
    errno = error;
    return ok;
}

// Create newpath and fill it with the sources in order. On any failure the new file is
// removed again and the error channel tells the first error.
void copyinto(const char* path, const char* newpath, std::size_t count)
{
    int fd = host.open(newpath, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        errtochannel15(1);
        return;
    }
    std::FILE* out = host.fdopen(fd, "wb");
    if (!out) {
        int error = errno;
        host.close(fd);
        host.unlink(newpath);
        errno = error;
        errtochannel15(1);
        return;
    }
    std::setvbuf(out, nullptr, _IONBF, 0); // each block goes to the host as it is written
    bool ok = true;
    int error = 0;
    for (std::size_t i = 0; i < count && ok; ++i) {
        char sourcepath[joinedpathsize];
        join(sourcepath, path, sourcenames[i]);
        errno = 0;
        ok = appendfile(out, sourcepath, sourcedata[i]);
        error = errno;
    }
    errno = 0;
    if (host.fclose(out) != 0 && ok) {
        ok = false;
        error = errno ? errno : EIO;
    }
    if (!ok)
        host.unlink(newpath);
    errno = error;
    errtochannel15(!ok);
}

// Write the new name into a PC64 file's header, padded as the old name was: with 0x00 as the
// format has it, or with 0xA0 as a disk directory and the tools that write such headers from
// disks have it (and read it back: they take a 0x00 there for a part of the name).
void renamepc64(const char* hostpath, const unsigned char* newname)
{
    unsigned char header[pc64headersize];
    errno = 0;
    if (!readpc64header(hostpath, header)) { // gone or changed since the search found it
        errno = errno ? errno : EIO;
        errtochannel15(1);
        return;
    }
    unsigned char padding = std::memchr(header + 8, 0xA0, 16) ? 0xA0 : 0x00;
    unsigned char field[16];
    std::memset(field, padding, sizeof field);
    std::size_t length = std::strlen(reinterpret_cast<const char*>(newname));
    std::memcpy(field, newname, length < sizeof field ? length : sizeof field);
    int fd = host.open(hostpath, O_WRONLY, 0);
    if (fd < 0) {
        errtochannel15(1);
        return;
    }
    long written = host.pwrite(fd, field, sizeof field, 8);
    int error = errno;
    int closed = host.close(fd);
    if (written != static_cast<long>(sizeof field)) {
        errno = written < 0 ? error : EIO;
        errtochannel15(1);
        return;
    }
    errtochannel15(closed);
}

} // namespace

bool lockedfile(const char* path)
{
    struct stat status{};
    if (host.lstat(path, &status) != 0 || !S_ISREG(status.st_mode) || host.writable(path) == 0)
        return false;
    return errno == EACCES || errno == EPERM;
}

bool hostrename(const char* path, const unsigned char* newname, const patterns& old, movelog& log)
{
    unsigned char type[4] = "";
    bool found = false;
    if (!findfile(path, old, sourcenames[0], type, sourcedata[0], found)) {
        couldnotopen(path);
        return false;
    }
    logsource(log, path, found ? sourcenames[0] : nullptr, old.name);
    if (!found) {
        appendascii(log.to, namelimit + 1, newname);
        seterror(dos::notfound, 0);
        return true;
    }
    bool pc64 = sourcedata[0] != 0;
    if (pc64)
        std::memcpy(log.to, sourcenames[0], std::strlen(sourcenames[0]) + 1);
    else
        newhostname(newname, sourcenames[0], nullptr, log.to);
    bool taken = false;
    if (!findtaken(path, newname, type, taken)) {
        couldnotopen(path);
        return false;
    }
    if (taken) {
        seterror(dos::exists, 0);
        return true;
    }
    if (pc64) {
        char hostpath[joinedpathsize];
        join(hostpath, path, sourcenames[0]);
        renamepc64(hostpath, newname);
        return true;
    }
    char from[joinedpathsize], to[joinedpathsize];
    join(from, path, sourcenames[0]);
    join(to, path, log.to);
    if (lockedfile(from)) {
        seterror(dos::accessdenied, 0);
        return true;
    }
    errtochannel15(host.rename(from, to));
    return true;
}

bool hostcopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log)
{
    unsigned char type[4] = "", firsttype[4] = "";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        bool found = false;
        if (!findfile(path, sources[i], sourcenames[i], i ? type : firsttype, sourcedata[i], found)) {
            couldnotopen(path);
            return false;
        }
        logsource(log, path, found ? sourcenames[i] : nullptr, sources[i].name);
        if (!found) {
            appendascii(log.to, namelimit + 1, newname);
            seterror(dos::notfound, 0);
            return true;
        }
    }
    newhostname(newname, sourcenames[0], sourcedata[0] ? firsttype : nullptr, log.to);
    bool taken = false;
    if (!findtaken(path, newname, firsttype, taken)) {
        couldnotopen(path);
        return false;
    }
    if (taken) { // also C:A=A: a copy never reads its own output
        seterror(dos::exists, 0);
        return true;
    }
    char newpath[joinedpathsize];
    join(newpath, path, log.to);
    copyinto(path, newpath, sources.size());
    return true;
}

bool hostnewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize])
{
    const imagekind& kind = imagekinds[0]; // a new disk is the first kind: a D64
    unsigned char type[4] = "";
    appendascii(logname, namelimit + 1, name);
    append(logname, sizeof logname, ".");
    for (std::size_t i = 0; kind.type[i] && i < 3; ++i) {
        char lower[2] = {static_cast<char>(std::tolower(static_cast<unsigned char>(kind.type[i]))), 0};
        append(logname, sizeof logname, lower);
        type[i] = static_cast<unsigned char>(kind.type[i]);
    }
    if (!id[0]) { // N:NAME keeps the ID of a disk that is not there
        seterror(dos::syntax, 0);
        return true;
    }
    bool taken = false;
    if (!findtaken(path, name, type, taken)) {
        couldnotopen(path);
        return false;
    }
    if (taken) {
        seterror(dos::exists, 0);
        return true;
    }
    char joined[joinedpathsize];
    join(joined, path, logname);
    int fd = host.open(joined, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        errtochannel15(1);
        return true;
    }
    // Every sector is written, so the file grows to the image's size or the host tells why not.
    diskimage d{fd, &kind};
    bool ok = imageformat(d, name, id, true);
    if (ok && host.filesize(fd) != kind.sizes[0]) {
        ok = false;
        seterror(dos::diskfull, 0);
    }
    host.close(fd);
    if (!ok)
        host.unlink(joined); // no half-made image stays behind
    else
        seterror(dos::ok, 0);
    return true;
}
