// N inside a disk image, for every kind: the channels open in the image closed first, then the
// disk formatted (N:NAME,ID the whole of it, N:NAME only its directory and BAM).
#include "drive/channelkinds.h"
#include "drive/image.h"
#include "drive/imageops.h"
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
    // Files open in an image are closed first (a SAVE completed), so that none of them writes
    // into the new disk what belonged to the old one. The channels do not tell which image they
    // stand in, so every image channel goes.
    for (int channel = 0; channel < nchannels; ++channel)
        if (channelmode[channel] == &imagefilechannel) {
            imagechannelclose(channel);
            channelmode[channel] = &closedchannel;
        }
    // The long form formats the whole disk; the short one only clears directory and BAM.
    if (imageformat(d, name, id[0] ? id : nullptr, id[0] != 0))
        seterror(dos::ok, 0);
    imageclose(d);
    return true;
}
