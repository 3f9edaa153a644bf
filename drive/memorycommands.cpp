// Memory commands: the drive's 2 KiB of RAM read and written, and drive code never run.
// "M-R", address low and high, count: the next read of channel 15 delivers the bytes instead of
// the status line. "M-W", address low and high, count, data: stored. "M-E", address: not done.
// The parameters are binary, so the text is taken by its length; a parameter the text lacks
// is 0x00, the byte that ends a name cut at its first 0x00.
#include <algorithm>

#include "drive/directaccess.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t addressat = 3, countat = 5, dataat = 6;

unsigned char byteat(const unsigned char* text, std::size_t length, std::size_t index)
{
    return index < length ? text[index] : 0;
}

// Outside the RAM every address reads 0x00: no ROM of a Commodore drive is there, so a program
// that probes ROM bytes to tell drives apart finds none it knows and takes its standard path.
unsigned char memoryat(unsigned address) { return address < driveramsize ? driveram[address] : 0x00; }

void memoryread(unsigned address, const unsigned char* text, std::size_t length)
{
    // No count reads one byte; a count of 0 reads 256, as the drive's one-byte count runs round.
    unsigned count = length > countat ? text[countat] : 1;
    if (count == 0)
        count = 256;
    seterror(dos::ok, 0);
    logcommand("Memory read %04X %u\n", address, count);
    // The bytes take the status line's place until they have been read.
    for (unsigned i = 0; i < count; ++i)
        buffer[errorchannel][i] = memoryat((address + i) & 0xFFFF);
    buffbytes[errorchannel] = static_cast<std::uint16_t>(count);
    buffp[errorchannel] = 0;
}

void memorywrite(unsigned address, const unsigned char* text, std::size_t length)
{
    // As many of the counted bytes as the command carries; outside the RAM they go nowhere.
    std::size_t given = length > dataat ? length - dataat : 0;
    std::size_t count = std::min<std::size_t>(byteat(text, length, countat), given);
    for (std::size_t i = 0; i < count; ++i) {
        unsigned at = static_cast<unsigned>((address + i) & 0xFFFF);
        if (at < driveramsize)
            driveram[at] = text[dataat + i];
    }
    seterror(dos::ok, 0);
    logcommand("Memory write %04X %u\n", address, static_cast<unsigned>(count));
}

// The server never runs drive code: the status tells the program it was not done.
void memoryexecute(unsigned address)
{
    seterror(dos::unknowncommand, 0);
    logcommand("Memory execute %04X, not run\n", address);
}

} // namespace

void do_memory(unsigned char* text, std::size_t length)
{
    unsigned address = byteat(text, length, addressat) | byteat(text, length, addressat + 1) << 8;
    switch (byteat(text, length, 2)) {
    case 'R': memoryread(address, text, length); break;
    case 'W': memorywrite(address, text, length); break;
    case 'E': memoryexecute(address); break;
    default: seterror(dos::unknowncommand, 0); break; // M- with a letter no memory command has
    }
}
