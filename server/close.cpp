// The close request.
#include "drive/image.h"
#include "link/link.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

void closefile(int crc)
{
    header h;
    if (!acceptheader(0xC3, crc, false, h))
        return;
    // The close goes ahead whether or not the client takes the acknowledgement.
    sendb(0x00);
    lfprintf("Close [%d]\n", h.channel);
    if (channelmode[h.channel] == mode_file)
        host.fclose(files[h.channel]);
    else if (channelmode[h.channel] == mode_image)
        imagechannelclose(h.channel);
    channelmode[h.channel] = mode_closed;
}
