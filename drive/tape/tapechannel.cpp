// Channels that carry a file of a tape archive (its two-byte load address, then its bytes) or
// an archive member's bytes, read from their storage when a request asks for them. The storage
// is the channel's.
#include <algorithm>
#include <array>
#include <cerrno>

#include "drive/channelkinds.h"
#include "drive/storage/storage.h"
#include "state/status.h"

namespace {

struct tapechannel {
    storage s;
    unsigned char lead[2]{};
    unsigned leadsent = 0;
    long long at = 0, end = 0;
};

std::array<tapechannel, nchannels> tapes;

std::size_t readtape(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    tapechannel& c = tapes[channel];
    unsigned char* out = buffer[channel].data();
    std::size_t want = replywanted(length);
    std::size_t count = 0;
    for (; count < want && c.leadsent < 2; ++count)
        out[count] = c.lead[c.leadsent++];
    std::size_t n = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(want - count), c.end - c.at));
    if (n > 0) {
        long got = storageread(c.s, out + count, n, c.at);
        if (got < 0)
            errtochannel15(1);
        else if (static_cast<std::size_t>(got) < n)
            seterror(dos::readerror, 0); // the archive shrank under the drive
        if (got < 0 || static_cast<std::size_t>(got) < n)
            c.end = c.at; // nothing more comes
        if (got > 0) {
            c.at += got;
            count += static_cast<std::size_t>(got);
        }
    }
    data = out;
    status = count < want ? readreply::endpassed : c.at == c.end ? readreply::endedexactly : readreply::more;
    return count;
}

// A tape file opened for reading takes no data, as a host stream opened for reading.
bool refuse(int, const unsigned char*, std::size_t)
{
    errno = EBADF;
    errtochannel15(1);
    return false;
}

void closetape(int channel)
{
    tapechannel& c = tapes[channel];
    storageclose(c.s);
    c = tapechannel{};
}

void nothing(int) {}
bool norecords(int, unsigned, unsigned) { return false; }

} // namespace

const channelkind tapefilechannel = {"tape file", true, readtape, nothing, refuse, nothing, closetape, norecords};

void tapebind(int channel, const storage& s, unsigned loadaddress, long long offset, long long length)
{
    tapechannel& c = tapes[channel];
    c = tapechannel{};
    c.s = s;
    c.lead[0] = static_cast<unsigned char>(loadaddress), c.lead[1] = static_cast<unsigned char>(loadaddress >> 8);
    c.at = offset;
    c.end = offset + length;
    channelmode[channel] = &tapefilechannel;
}

void storagebind(int channel, const storage& s, long long offset, long long length)
{
    tapechannel& c = tapes[channel];
    c = tapechannel{};
    c.s = s;
    c.leadsent = 2; // no load address before the bytes: they carry their own
    c.at = offset;
    c.end = offset + length;
    channelmode[channel] = &tapefilechannel;
}
