// The write request: a data block for whatever the channel holds (a file, or a drive command
// on channel 15).
#include <array>
#include <cstddef>

#include "link/link.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"
#include "state/status.h"

namespace {

using writereply::accepted, writereply::refused;

// Receive the data block: length bytes into data, in the CRC form the CRC, and the trailing
// byte. False on a timeout.
bool receiveblock(int crc, std::uint16_t length, unsigned char* data, bool& crcgood)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = getb();
        if (tout)
            return false;
        data[i] = byte;
        sum = crcfold(sum, byte);
    }
    if (crc) {
        sum = crcfold(sum, getb());
        if (tout)
            return false;
    }
    getb(); // trailing byte
    if (tout)
        return false;
    countbytes(length);
    crcgood = !crc || sum == 0;
    return true;
}

// The data block of every kind of channel: no more than a request's length can give.
std::array<unsigned char, 65535> block;

} // namespace

void writefile(int crc)
{
    header h;
    switch (receiveheader(0xD7, crc, true, h)) {
    case headerresult::timeout:
        return;
    case headerresult::crcfailed:
        sendb(refused);
        reportcrcerror();
        return;
    case headerresult::ok:
        break;
    }
    lfprintf("Write [%d] %d bytes\n", h.channel, h.length);
    int channel = h.channel;
    const channelkind& kind = *channelmode[channel];
    if (!kind.takesblocks) {
        lfprintf("Not writeable.\n");
        sendb(refused);
        return;
    }
    // Accept the header and take the data block; a damaged block is refused, and nothing of it
    // is written (nor a command run).
    sendb(accepted);
    if (tout)
        return;
    bool crcgood = false;
    if (!receiveblock(crc, h.length, block.data(), crcgood))
        return;
    if (!crcgood) {
        sendb(refused);
        reportcrcerror();
        return;
    }
    // In the file before it is acknowledged, or refused with nothing of it written.
    sendb(kind.write(channel, block.data(), h.length) ? accepted : refused);
    kind.writeanswered(channel);
}
