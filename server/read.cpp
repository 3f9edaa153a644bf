// The read request: one block from a host file, a listing or the status line.
#include <cstdio>

#include "drive/image.h"
#include "link/link.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

namespace {

// Read status bytes.
enum : unsigned char {
    moreremains = 0x00,
    endedexactly = 0x40,
    endpassed = 0x42,
};

// The count field carries the complement of the number of data bytes that follow, and the
// client reads exactly that many. So no reply carries more than 65,535 bytes: a request of
// length 0 (64 KiB) takes at most that much from a host file, and an empty block is the
// field 0xFFFF with no data, never a block of stale buffer bytes.
constexpr std::size_t largestreply = 65535;

struct block {
    const unsigned char* data = nullptr;
    std::size_t count = 0;
    unsigned char status = moreremains;
};

block readhostfile(int channel, std::uint16_t length)
{
    std::FILE* stream = files[channel];
    unsigned char* data = buffer[channel].data();
    std::size_t want = length ? length : largestreply;
    block b{data, host.fread(data, 1, want, stream), moreremains};
    if (std::feof(stream)) {
        b.status = endpassed;
        return b;
    }
    // Short without the end of the file: the host failed. Its status byte cannot say so, so
    // the error channel does, or a LOAD would end with a hole and no word of it.
    if (b.count < want)
        errtochannel15(1);
    // Look one byte ahead and step back to it, so no byte is lost to the test.
    // fgetpos rather than ftell: a long cannot hold every position on 32-bit hosts, and a
    // position that cannot be noted must not cost the byte the look-ahead takes.
    std::fpos_t at;
    if (std::fgetpos(stream, &at) != 0)
        return b;
    std::fgetc(stream);
    if (std::feof(stream))
        b.status = endedexactly;
    std::fsetpos(stream, &at); // also clears the end-of-file indicator
    return b;
}

block readimagefile(int channel, std::uint16_t length)
{
    block b{buffer[channel].data(), 0, moreremains};
    b.count = imageread(channel, buffer[channel].data(), length ? length : largestreply, b.status);
    return b;
}

// Listings and the command channel: the bytes from buffp on, which move on at once.
block readbuffer(int channel, std::uint16_t length)
{
    std::uint16_t remaining = static_cast<std::uint16_t>(buffbytes[channel] - buffp[channel]);
    block b{buffer[channel].data() + buffp[channel], length, moreremains};
    if (length == remaining)
        b.status = endedexactly;
    if (length > remaining) {
        b.count = remaining;
        b.status = endpassed;
    }
    buffp[channel] = static_cast<std::uint16_t>(buffp[channel] + b.count);
    return b;
}

} // namespace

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

    block b; // a closed channel: no data, status 0x00
    if (channelmode[channel] == mode_file)
        b = readhostfile(channel, h.length);
    else if (channelmode[channel] == mode_image)
        b = readimagefile(channel, h.length);
    else if (channelmode[channel] != mode_closed)
        b = readbuffer(channel, h.length);

    auto field = static_cast<std::uint16_t>(~b.count);
    auto low = static_cast<unsigned char>(field & 0xFF), high = static_cast<unsigned char>(field >> 8);
    std::uint8_t sum = crcfold(crcfold(0, low), high);
    sendb(low);
    if (tout)
        return;
    sendb(high);
    if (tout || !drainlink(3))
        return;
    for (std::size_t i = 0; i < b.count; ++i) {
        sum = crcfold(sum, b.data[i]);
        sendb(b.data[i]);
        if (tout)
            return;
    }
    countbytes(b.count);
    if (crc) {
        sendb(sum);
        if (tout)
            return;
    }
    sendb(b.status);
    if (!drainlink(1))
        return;
    // The whole status line has been read: the next read gets "00, OK".
    if (channel == errorchannel && channelmode[channel] == mode_command && buffp[channel] == buffbytes[channel])
        seterror(0, 0);
}
