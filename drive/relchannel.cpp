// The channel of a relative file: where it stands (a record and a byte in it), what a read of
// the record delivers and how a write fills it, over whatever storage the kind of directory
// supplies.
#include <algorithm>
#include <cstring>

#include "drive/relfile.h"
#include "state/status.h"

namespace {

struct relstate {
    relstorage storage{};
    unsigned recordlength = 0;
    std::uint32_t records = 0; // how many the file holds
    std::uint32_t record = 1;  // the current one, from 1; past records: not present
    unsigned offset = 0;       // within the record, from 0
};

std::array<relstate, nchannels> rel;

std::uint32_t startof(const relstate& r) { return (r.record - 1) * r.recordlength; }

// The records the file holds as the request finds it, not as an earlier one left it.
relstate& current(int channel)
{
    relstate& r = rel[channel];
    if (r.storage.held)
        r.records = r.storage.held(channel, r.records);
    return r;
}

std::size_t readrecord(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    relstate& r = current(channel);
    unsigned char* bytes = buffer[channel].data();
    data = bytes;
    status = readreply::endpassed;
    if (r.record > r.records) {
        seterror(dos::recordnotpresent, 0);
        return 0;
    }
    if (!r.storage.read(channel, startof(r), bytes, r.recordlength))
        return 0;
    // Up to the last byte that is not 0x00, but at least the byte the channel stands on.
    unsigned end = r.recordlength;
    while (end > 1 && bytes[end - 1] == 0x00)
        --end;
    end = std::max(end, r.offset + 1);
    std::size_t remaining = end - r.offset, want = replywanted(length);
    std::size_t count = std::min(want, remaining);
    status = want < remaining ? readreply::more : want == remaining ? readreply::endedexactly : readreply::endpassed;
    data = bytes + r.offset;
    // Taken now, as every channel's read is once its acknowledgement is out: a read the link
    // cuts off has used its bytes, and the next goes on after them.
    if (count == remaining) {
        ++r.record;
        r.offset = 0;
    } else {
        r.offset += static_cast<unsigned>(count);
    }
    return count;
}

bool writerecord(int channel, const unsigned char* data, std::size_t length)
{
    relstate& r = current(channel);
    if (length == 0)
        return true; // nothing to put in the record: it stays as it is
    if (r.record > mostrecords) {
        seterror(dos::filetoolarge, 0);
        return false;
    }
    if (r.record > r.records) {
        std::uint32_t records = r.records;
        if (!r.storage.extend(channel, r.record, records))
            return false;
        r.records = records;
    }
    // The block from the position, the rest of the record 0x00; what does not fit is dropped.
    unsigned room = r.recordlength - r.offset;
    std::size_t kept = std::min<std::size_t>(length, room);
    unsigned char* bytes = buffer[channel].data();
    std::memcpy(bytes, data, kept);
    std::memset(bytes + kept, 0x00, room - kept);
    if (!r.storage.write(channel, startof(r) + r.offset, bytes, room))
        return false;
    ++r.record;
    r.offset = 0;
    seterror(length > room ? dos::recordoverflow : dos::ok, 0);
    return true;
}

void nothing(int) {}

void closerecord(int channel)
{
    rel[channel].storage.close(channel);
    rel[channel] = relstate{};
}

// Record 0 counts as 1, and so does position 0. A position past the record's end stands on
// the record's first byte, with 51 said; a record past the file's end, with 50: a write there
// extends the file.
bool positionrecord(int channel, unsigned record, unsigned position)
{
    relstate& r = current(channel);
    r.record = std::max(record, 1u);
    r.offset = position > 1 ? position - 1 : 0;
    if (r.offset >= r.recordlength) {
        r.offset = 0;
        seterror(dos::recordoverflow, 0);
    } else if (r.record > r.records) {
        seterror(dos::recordnotpresent, 0);
    } else {
        seterror(dos::ok, 0);
    }
    return true;
}

} // namespace

const channelkind relfilechannel = {"relative file", true,    readrecord,  nothing,
                                    writerecord,     nothing, closerecord, positionrecord};

void relbind(int channel, const relstorage& storage, unsigned recordlength, std::uint32_t records)
{
    rel[channel] = relstate{};
    rel[channel].storage = storage;
    rel[channel].recordlength = recordlength;
    rel[channel].records = records;
    channelmode[channel] = &relfilechannel;
}

unsigned relopenstatus(bool relative, unsigned recordlength, bool found, bool isrel, unsigned filelength)
{
    if (found && !isrel)
        return relative ? dos::typemismatch : dos::ok;
    if (found)
        return recordlength && recordlength != filelength ? dos::recordnotpresent : dos::ok;
    if (!relative)
        return 0;
    if (recordlength == 0)
        return dos::recordnotpresent;
    return recordlength > longestrecord ? dos::recordoverflow : dos::ok;
}
