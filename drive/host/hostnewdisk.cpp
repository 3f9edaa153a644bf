// N in a host directory: a new blank image (the first kind, a D64) named after its disk name,
// never over an existing name, and never left half made.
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

bool hostnewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize])
{
    const imagekind& kind = imagekinds[0]; // a new disk is the first kind: a D64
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
