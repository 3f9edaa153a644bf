// N in a host directory: a new blank image named after its disk name, never over an existing
// name, and never left half made. A name ending in a disk kind's extension (N:WORK.D81,ID) makes
// a disk of that kind named WORK; any other name a 1541 disk, the first kind.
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
#include "drive/image/image.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// A PETSCII letter as the upper case the kinds' types are written in (shifted letters too).
unsigned char uppercase(unsigned char c) { return c >= 0xC1 && c <= 0xDA ? static_cast<unsigned char>(c - 0x80) : c; }

// The kind the name's extension asks for, its extension cut off the name; the first kind
// (the 35-track D64) when it asks for none. Only kinds with sectors can be formatted.
const imagekind& kindasked(unsigned char (&name)[17])
{
    std::size_t length = std::strlen(reinterpret_cast<const char*>(name));
    for (const auto& kind : imagekinds) {
        std::size_t typelength = std::strlen(kind.type);
        if (!kind.tracks || length < typelength + 2 || name[length - typelength - 1] != '.')
            continue;
        bool same = true;
        for (std::size_t i = 0; same && i < typelength; ++i)
            same = uppercase(name[length - typelength + i]) == static_cast<unsigned char>(kind.type[i]);
        if (same) {
            name[length - typelength - 1] = 0;
            return kind;
        }
    }
    return imagekinds[0];
}

} // namespace

bool hostnewdisk(const char* path, const unsigned char* asked, const unsigned char* id, char (&logname)[hostnamesize])
{
    unsigned char name[17] = "";
    std::strncpy(reinterpret_cast<char*>(name), reinterpret_cast<const char*>(asked), 16);
    const imagekind& kind = kindasked(name);
    unsigned char type[4] = "";
    appendhostform(logname, sizeof logname, name, true, false);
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
    if (!hostfindtaken(path, name, type, taken)) {
        hostcouldnotopen(path);
        return false;
    }
    if (taken) {
        seterror(dos::exists, 0);
        return true;
    }
    char joined[joinedpathsize];
    hostjoin(joined, path, logname);
    int fd = host.open(joined, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        errtochannel15(1);
        return true;
    }
    // Every sector is written, so the file grows to the image's size or the host tells why not.
    diskimage d{hoststorage(fd), &kind};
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
