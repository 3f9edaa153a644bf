// L inside a disk image, for every kind: the lock bit of the entry's type byte turned over and
// nothing else. A locked file is listed with '<', and a scratch passes it by.
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

bool imagelock(const char* path, const unsigned char* name, const unsigned char* type, char (&logname)[hostnamesize],
               bool& locked)
{
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam)) {
        appendascii(logname, sizeof logname, name);
        return true;
    }
    bool found = false, busy = false;
    dirslot entry{};
    unsigned char ownname[17] = "";
    bool read = walkimage(d, [&](const dirslot& slot, sectordata&) {
        if (!entrymatches(slot.bytes, name, type))
            return false;
        entry = slot;
        entryname(slot.bytes, ownname);
        found = true;
        busy = writeopenon(d, &slot); // the file a channel writes keeps its type byte: 60
        locked = !(slot.bytes[e_type] & t_locked);
        return true;
    });
    appendascii(logname, sizeof logname, found ? ownname : name);
    if (read) {
        sectordata sector;
        if (busy)
            seterror(dos::writefileopen, 0);
        else if (!found)
            seterror(dos::notfound, 0);
        else if (getsector(d, entry.where.track, entry.where.sector, sector.data())) {
            sector[entry.index * entrysize + e_type] ^= t_locked;
            if (putsector(d, entry.where.track, entry.where.sector, sector.data()))
                seterror(dos::ok, 0);
        }
    }
    imageclose(d);
    return true;
}
