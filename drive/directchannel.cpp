// The direct-access channel: a "#" open binds a channel to one of the drive's buffers, and its
// reads and writes go through the buffer pointer, as on a 1541.
#include "drive/directaccess.h"

#include <algorithm>

#include "drive/channelkinds.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

std::array<unsigned char, driveramsize> driveram{};

namespace {

struct directchannel {
    int buffer = -1;
    unsigned pointer = 0;
    unsigned last = 255;        // the read ends after this byte (B-R sets it from byte 0)
    bool numberpending = false; // the first read after the open gives the buffer's number
};
std::array<directchannel, nchannels> channels;
extern const channelkind directkind;

int holder(int number)
{
    for (int channel = 0; channel < nchannels; ++channel)
        if (channelmode[channel] == &directkind && channels[channel].buffer == number)
            return channel;
    return -1;
}

// As a 1541 does: the first read after the open delivers the buffer's number, alone. Then bytes
// from the pointer (byte 1 after the open) up to the last byte (or the buffer's end when the pointer stands past it);
// the reply that delivers that byte ends the data, and the pointer starts again at byte 0.
std::size_t readdirect(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    directchannel& c = channels[channel];
    const std::size_t want = replywanted(length);
    if (c.numberpending) {
        c.numberpending = false;
        static unsigned char number;
        number = static_cast<unsigned char>(c.buffer);
        data = &number;
        status = want == 1 ? readreply::endedexactly : readreply::endpassed;
        return 1;
    }
    const unsigned end = c.pointer <= c.last ? c.last : bufferbytes - 1;
    const std::size_t remaining = end - c.pointer + 1;
    const std::size_t count = std::min(want, remaining);
    data = bufferbytesof(c.buffer) + c.pointer;
    status = count < remaining ? readreply::more
             : want == remaining ? readreply::endedexactly
                                 : readreply::endpassed;
    c.pointer = count == remaining ? 0 : static_cast<unsigned>(c.pointer + count);
    return count;
}

// Bytes go in at the pointer, which wraps from byte 255 to byte 0 as a drive's one-byte pointer
// does: nothing is refused, nothing reaches a disk.
bool writedirect(int channel, const unsigned char* data, std::size_t length)
{
    directchannel& c = channels[channel];
    c.numberpending = false;
    unsigned char* bytes = bufferbytesof(c.buffer);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[c.pointer] = data[i];
        c.pointer = (c.pointer + 1) % bufferbytes;
    }
    return true;
}

// The buffer is free again; its bytes stay in the drive's RAM, as they would in a drive.
void closedirect(int channel) { channels[channel] = {}; }

void nothing(int) {}
bool norecords(int, unsigned, unsigned) { return false; }

const channelkind directkind = {"direct access", true, readdirect, nothing, writedirect, nothing, closedirect, norecords};

} // namespace

unsigned char* bufferbytesof(int number) { return driveram.data() + ramfirstbuffer + bufferbytes * static_cast<unsigned>(number); }

int bufferof(int channel)
{
    if (channel < 0 || channel >= nchannels || channelmode[channel] != &directkind)
        return -1;
    return channels[channel].buffer;
}

void setbufferpointer(int channel, unsigned pointer)
{
    channels[channel].pointer = pointer % bufferbytes;
    channels[channel].numberpending = false;
}

void setbufferread(int channel, unsigned pointer, unsigned last)
{
    setbufferpointer(channel, pointer);
    channels[channel].last = last % bufferbytes;
}

unsigned bufferpointer(int channel) { return channels[channel].pointer; }

openresult opendirect(int channel, const unsigned char* name)
{
    lfprintf("Open [%d]: \"%s\": ", channel, reinterpret_cast<const char*>(name));
    int number = -1;
    if (name[1]) {
        unsigned n = 0;
        for (const unsigned char* p = name + 1; *p; ++p)
            n = std::min(n * 10 + static_cast<unsigned>(*p - '0'), 1000u);
        if (n < nbuffers && holder(static_cast<int>(n)) < 0)
            number = static_cast<int>(n);
    } else {
        for (int n = 0; n < nbuffers && number < 0; ++n)
            if (holder(n) < 0)
                number = n;
    }
    if (number < 0) {
        seterror(dos::nochannel, 0);
        return openreply::failed;
    }
    // The pointer stands at byte 1, as a 1541 leaves it: data PRINT# writes before a B-W keeps
    // clear of byte 0, where B-W puts its count.
    channels[channel] = {number, 1, bufferbytes - 1, true};
    channelmode[channel] = &directkind;
    seterror(dos::ok, 0);
    return openreply::opened;
}

bool directname(int channel, const unsigned char* name)
{
    if (channel < 2 || channel >= errorchannel || name[0] != '#')
        return false;
    for (const unsigned char* p = name + 1; *p; ++p)
        if (*p < '0' || *p > '9')
            return false; // "#NOTES" stays a file's name
    return true;
}
