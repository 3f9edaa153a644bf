// The write request: a block into a host file, or a drive command on channel 15.
#include <cerrno>
#include <cstring>

#include "drive/drive.h"
#include "drive/image.h"
#include "link/link.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

namespace {

enum : unsigned char {
    accepted = 0x00,
    refused = 0x02,
};

// A command keeps at most this many bytes; the rest of a longer block is received and dropped.
constexpr std::size_t longestcommand = 255;

// Receive the data block: length bytes (the first `keep` of them into data), in the CRC form
// the CRC, and the trailing byte. Every byte received enters the CRC, kept or not, so a block
// the client protected correctly is never taken for a damaged one. False on a timeout.
bool receiveblock(int crc, std::uint16_t length, unsigned char* data, std::size_t keep, bool& crcgood)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        unsigned char byte = getb();
        if (tout)
            return false;
        if (i < keep)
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

void writecommand(int crc, std::uint16_t length)
{
    static unsigned char command[longestcommand + 1];
    sendb(accepted);
    if (tout)
        return;
    bool crcgood = false;
    if (!receiveblock(crc, length, command, longestcommand, crcgood))
        return;
    if (!crcgood) {
        sendb(refused);
        reportcrcerror();
        return;
    }
    std::size_t kept = length < longestcommand ? length : longestcommand;
    command[kept] = 0;
    if (kept && command[kept - 1] == 0x0D) // only the one carriage return that ends the line
        command[kept - 1] = 0;
    // The command runs after the status byte: its outcome is on the error channel.
    sendb(accepted);
    commandchannel(command);
}

// Accept the header and take the data block into the channel's buffer; false when the link
// broke off or the block came damaged (then refused, and nothing of it is written).
bool takeblock(int crc, int channel, std::uint16_t length)
{
    sendb(accepted);
    if (tout)
        return false;
    bool crcgood = false;
    if (!receiveblock(crc, length, buffer[channel].data(), length, crcgood))
        return false;
    if (!crcgood) {
        sendb(refused);
        reportcrcerror();
        return false;
    }
    return true;
}

void writehostfile(int crc, int channel, std::uint16_t length)
{
    if (!takeblock(crc, channel, length))
        return;
    unsigned char* data = buffer[channel].data();
    std::FILE* stream = files[channel];
    long long before = host.ftell(stream);
    std::size_t written = host.fwrite(data, 1, length, stream);
    if (written == length) {
        sendb(accepted);
        return;
    }
    // A refused block leaves nothing of itself: the file holds only acknowledged blocks, and
    // the next one that is acknowledged follows the last of them. What reached the file is
    // told by the position, not the count (a C runtime may count 0 for a block taken in part).
    int error = errno;
    if (host.ftell(stream) != before && (before < 0 || host.cutback(stream, before) != 0))
        lfprintf("Couldn't cut the file back after a short write.\n");
    errno = error;
    lfprintf("Write failed: %s\n", std::strerror(error));
    errno = error;
    errtochannel15(1);
    sendb(refused);
}

// A block into a file inside a disk image: in the image before it is acknowledged, or refused
// with nothing of it written.
void writeimagefile(int crc, int channel, std::uint16_t length)
{
    if (takeblock(crc, channel, length))
        sendb(imagewrite(channel, buffer[channel].data(), length) ? accepted : refused);
}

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
    switch (channelmode[h.channel]) {
    case mode_command:
        writecommand(crc, h.length);
        return;
    case mode_file:
        writehostfile(crc, h.channel, h.length);
        return;
    case mode_image:
        writeimagefile(crc, h.channel, h.length);
        return;
    default:
        lfprintf("Not writeable.\n");
        sendb(refused);
        return;
    }
}
