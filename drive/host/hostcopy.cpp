// Copy in a host directory: the new host name is the client's name through c64toascii followed
// by the type part of the first old host name, so the file lists with its old type. Nothing ever
// replaces an existing name. A copy of a PC64 file is a new file of today's host form
// (NAME,TYPE) holding its bytes without the header.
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

namespace {

// The sources of one copy and the block it moves through: static, as the channel buffers are.
char sourcenames[maxsources][hostnamesize];
long long sourcedata[maxsources]; // where each source's own bytes start
unsigned char copybuffer[16384];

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
        hostjoin(sourcepath, path, sourcenames[i]);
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

} // namespace

bool hostcopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log)
{
    unsigned char type[4] = "", firsttype[4] = "";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        bool found = false;
        if (!hostfindfile(path, sources[i], sourcenames[i], i ? type : firsttype, sourcedata[i], found)) {
            hostcouldnotopen(path);
            return false;
        }
        hostlogsource(log, path, found ? sourcenames[i] : nullptr, sources[i].name);
        if (!found) {
            appendascii(log.to, namelimit + 1, newname);
            seterror(dos::notfound, 0);
            return true;
        }
        // Records cannot be joined into one file, nor a relative file copied by its bytes
        // alone: a drive refuses such a copy.
        if (std::strcmp(reinterpret_cast<const char*>(i ? type : firsttype), "REL") == 0) {
            appendascii(log.to, namelimit + 1, newname);
            seterror(dos::typemismatch, 0);
            return true;
        }
        // A file a channel is writing has no end yet to copy up to.
        char source[joinedpathsize];
        hostjoin(source, path, sourcenames[i]);
        if (hostfileopen(source, true)) {
            appendascii(log.to, namelimit + 1, newname);
            seterror(dos::writefileopen, 0);
            return true;
        }
    }
    newhostname(newname, sourcenames[0], sourcedata[0] ? firsttype : nullptr, log.to);
    bool taken = false;
    if (!hostfindtaken(path, newname, firsttype, taken)) {
        hostcouldnotopen(path);
        return false;
    }
    if (taken) { // also C:A=A: a copy never reads its own output
        seterror(dos::exists, 0);
        return true;
    }
    char newpath[joinedpathsize];
    hostjoin(newpath, path, log.to);
    copyinto(path, newpath, sources.size());
    return true;
}
