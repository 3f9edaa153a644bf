// The P command: "P", the channel, the record number (low, high, from 1) and optionally the
// byte in the record (from 1). Its parameters are binary and taken by place, as a 1541 takes
// them, up to the text's length: a 0x0D among them is a parameter (channel 15 keeps it; only a
// carriage return after the fourth is the line's end), and the bytes a short command leaves out
// count as 0 (record 0 is record 1, position 0 is 1).
#include "drive/drive.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

void do_position(unsigned char* text, std::size_t length)
{
    if (length < 2) {
        seterror(dos::syntax, 0);
        lfprintf("Position: no channel\n");
        return;
    }
    // Programs send the secondary address, often plus 96: a drive keeps its low four bits,
    // which is also how a request names its channel.
    int channel = text[1] & 0x0F;
    unsigned record = (length > 2 ? text[2] : 0u) | (length > 3 ? text[3] : 0u) << 8;
    unsigned position = length > 4 ? text[4] : 0u;
    const channelkind& kind = *channelmode[channel];
    // A channel with no file open is no channel to a drive; a file without records (or the
    // command channel itself) is the wrong type of file.
    if (&kind == &closedchannel)
        seterror(dos::nochannel, 0);
    else if (!kind.position(channel, record, position))
        seterror(dos::typemismatch, 0);
    logcommand("Position [%d] record %u byte %u.\n", channel, record ? record : 1, position ? position : 1);
}
