// Channels whose bytes wait in the channel's own buffer: a "$" listing, and the command
// channel's status line. Reads take the bytes from buffp on, which moves on at once.
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/drive.h"
#include "state/status.h"

namespace {

// A command keeps at most this many bytes; the rest of a longer block is dropped.
constexpr std::size_t longestcommand = 255;
unsigned char commandtext[longestcommand + 1];
std::size_t commandlength;

std::size_t readbuffered(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    std::uint16_t remaining = static_cast<std::uint16_t>(buffbytes[channel] - buffp[channel]);
    std::size_t count = length;
    data = buffer[channel].data() + buffp[channel];
    status = readreply::more;
    if (length == remaining)
        status = readreply::endedexactly;
    if (length > remaining) {
        count = remaining;
        status = readreply::endpassed;
    }
    buffp[channel] = static_cast<std::uint16_t>(buffp[channel] + count);
    return count;
}

// The whole status line has been read: the next read gets "00, OK".
void statuslineread(int channel)
{
    if (buffp[channel] == buffbytes[channel])
        seterror(dos::ok, 0);
}

// An M-W's data is counted: a carriage return that is its last counted byte is data, not the
// end of the line. P's four binary parameters stand at fixed places, as a 1541 reads them
// whatever the length (record 5 + 13 * 256 is 0x05 0x0D): a carriage return among them is a
// parameter, and only one after them ends the line.
bool returnisdata(const unsigned char* text, std::size_t length)
{
    constexpr std::size_t countat = 5, dataat = 6, positionparameters = 4;
    if (text[0] == 'P')
        return length <= 1 + positionparameters;
    return length > dataat && text[0] == 'M' && text[1] == '-' && text[2] == 'W' && length == dataat + text[countat];
}

// The command is kept here and runs once the block has been answered: its outcome is on the
// error channel, and a long one must not keep the client from its status byte.
bool keepcommand(int, const unsigned char* data, std::size_t length)
{
    std::size_t kept = length < longestcommand ? length : longestcommand;
    std::memcpy(commandtext, data, kept);
    commandtext[kept] = 0;
    // Only the one carriage return that ends the line.
    if (kept && commandtext[kept - 1] == 0x0D && !returnisdata(commandtext, kept))
        commandtext[--kept] = 0;
    commandlength = kept;
    return true;
}

void runcommand(int) { commandchannel(commandtext, commandlength); }

void nothing(int) {}
bool takesnothing(int, const unsigned char*, std::size_t) { return false; }
bool norecords(int, unsigned, unsigned) { return false; }

} // namespace

const channelkind listingchannel = {"listing", false, readbuffered, nothing, takesnothing, nothing, nothing, norecords};
const channelkind commandchannelkind = {"command", true,       readbuffered, statuslineread,
                                        keepcommand, runcommand, nothing,    norecords};

void bindcommandchannel() { channelmode[errorchannel] = &commandchannelkind; }
