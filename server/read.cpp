// The read request: one block from whatever the channel holds.
#include "link/link.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"
#include "state/status.h"

void readfile(int crc)
{
    header h;
    if (!acceptheader(0xD2, crc, true, h))
        return;
    int channel = h.channel;
    lfprintf("Read [%d] %d bytes\n", channel, h.length);
    sendb(0x00);
    if (tout)
        return;

    // The count field carries the complement of the number of data bytes that follow, and the
    // client reads exactly that many: an empty block is the field 0xFFFF with no data.
    const channelkind& kind = *channelmode[channel];
    const unsigned char* data = nullptr;
    unsigned char status = readreply::more;
    std::size_t count = kind.read(channel, h.length, data, status);

    auto field = static_cast<std::uint16_t>(~count);
    auto low = static_cast<unsigned char>(field & 0xFF), high = static_cast<unsigned char>(field >> 8);
    std::uint8_t sum = crcfold(crcfold(0, low), high);
    sendb(low);
    if (tout)
        return;
    sendb(high);
    if (tout || !drainlink(3))
        return;
    for (std::size_t i = 0; i < count; ++i)
        sum = crcfold(sum, data[i]);
    if (sendbytes(data, count))
        return;
    countbytes(count);
    if (crc) {
        sendb(sum);
        if (tout)
            return;
    }
    sendb(status);
    if (!drainlink(1))
        return;
    kind.readanswered(channel);
}
