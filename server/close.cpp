// The close request.
#include "link/link.h"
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
    channelmode[h.channel]->close(h.channel);
    channelmode[h.channel] = &closedchannel;
}
