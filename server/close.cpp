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
    // The close is done before it is answered: once the client has the acknowledgement, a
    // SAVE is complete (in an image its entry closed, a replaced file freed), whatever comes
    // after. It goes ahead whether or not the client takes the byte; the log line follows the
    // answer, as it always has.
    canceldeadline(); // freeing a long replaced chain may take longer than a byte's deadline
    channelmode[h.channel]->close(h.channel);
    channelmode[h.channel] = &closedchannel;
    sendb(0x00);
    lfprintf("Close [%d]\n", h.channel);
}

void closeopenfiles()
{
    canceldeadline();
    for (int channel = 0; channel < nchannels; ++channel) {
        if (channelmode[channel] == &closedchannel)
            continue;
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
        lfprintf("Close [%d] at the stop\n", channel);
    }
}
