// Rename in a host directory: the new host name is the client's name through c64toascii
// followed by the type part of the old host name, so the file lists with its old type; nothing
// ever replaces an existing name. A PC64 file is renamed in its header and keeps its host name.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/dirops.h"
#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "drive/host/hostsearch.h"
#include "drive/host/pc64headers.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// The file found: static, as the channel buffers are.
char foundname[hostnamesize];
long long founddata = 0; // where its own bytes start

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
    forgetpc64headers(); // whatever the write did, the header kept is no longer known to be right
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
    if (!hostfindfile(path, old, foundname, type, founddata, found)) {
        hostcouldnotopen(path);
        return false;
    }
    hostlogsource(log, path, found ? foundname : nullptr, old.name);
    if (!found) {
        appendascii(log.to, namelimit + 1, newname);
        seterror(dos::notfound, 0);
        return true;
    }
    bool pc64 = founddata != 0;
    if (pc64)
        std::memcpy(log.to, foundname, std::strlen(foundname) + 1);
    else
        newhostname(newname, foundname, nullptr, log.to);
    bool taken = false;
    if (!hostfindtaken(path, newname, type, taken)) {
        hostcouldnotopen(path);
        return false;
    }
    if (taken) {
        seterror(dos::exists, 0);
        return true;
    }
    char source[joinedpathsize];
    hostjoin(source, path, foundname);
    if (hostfileopen(source, false)) { // a channel holds it open
        seterror(dos::writefileopen, 0);
        return true;
    }
    if (pc64) {
        char hostpath[joinedpathsize];
        hostjoin(hostpath, path, foundname);
        renamepc64(hostpath, newname);
        return true;
    }
    char from[joinedpathsize], to[joinedpathsize];
    hostjoin(from, path, foundname);
    hostjoin(to, path, log.to);
    if (lockedfile(from)) {
        seterror(dos::accessdenied, 0);
        return true;
    }
    errtochannel15(host.rename(from, to));
    return true;
}
