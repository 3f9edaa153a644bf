// N inside a disk image, for every kind: the channels open in the image closed first, then the
// disk formatted (N:NAME,ID the whole of it, N:NAME only its directory and BAM).
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

bool imagenewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    if (id[0]) {
        append(logname, sizeof logname, ",");
        appendascii(logname, sizeof logname, id);
    }
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam))
        return true;
    // Files open in this image are closed first (a SAVE completed), so that none of them
    // writes into the new disk what belonged to the old one; channels in other images stay.
    imagechannelsclose(d);
    // The long form formats the whole disk; the short one only clears directory and BAM.
    if (imageformat(d, name, id[0] ? id : nullptr, id[0] != 0))
        seterror(dos::ok, 0);
    imageclose(d);
    return true;
}
