// Rename inside a disk image, for every kind: the entry's 16 name bytes are rewritten and
// nothing else.
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

// Walks the directory once, noting the first entry that fits the old name and whether any entry
// has the new one. The chosen entry's sector is then read again, changed and written back.
// Refusals and success go to the error channel, and the return value is true either way.
bool imagerename(const char* path, const unsigned char* newname, const patterns& old, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam)) {
        imagelogsource(log, path, old.name);
        return true;
    }
    bool found = false, taken = false, busy = false;
    dirslot entry{};
    unsigned char oldname[17] = "";
    bool read = walkimage(d, [&](const dirslot& slot, sectordata&) {
        if (slot.bytes[e_type] == 0x00)
            return false;
        // Comes before the early return, so entries past the match count too; so does the file
        // itself, and renaming it to its own name ends in exists.
        taken = taken || entrymatches(slot.bytes, newname, anyentrytype);
        if (found || !entrymatches(slot.bytes, old.name, old.type))
            return false;
        // The file another channel writes, or replaces, keeps its name: 60.
        bool writing = writeopenon(d, &slot);
        // An unclosed entry that no channel writes is passed over, so a later closed match can
        // still be found.
        if (writing || (slot.bytes[e_type] & t_closed)) {
            entry = slot;
            entryname(slot.bytes, oldname);
            found = true;
            busy = writing;
        }
        return false;
    });
    imagelogsource(log, path, found ? oldname : old.name);
    if (read) {
        sectordata sector;
        if (busy)
            seterror(dos::writefileopen, 0);
        else if (!found)
            seterror(dos::notfound, 0);
        else if (taken)
            seterror(dos::exists, 0);
        else if (getsector(d, entry.where.track, entry.where.sector, sector.data())) {
            setentryname(sector.data() + entry.index * entrysize, newname);
            if (putsector(d, entry.where.track, entry.where.sector, sector.data()))
                seterror(dos::ok, 0);
        }
    }
    imageclose(d);
    return true;
}
