// The channel table and the error channel.
#include <cerrno>
#include <cstdio>

#include "resources/version.h"
#include "state/channels.h"

std::array<int, nchannels> channelmode{};
std::array<std::FILE*, nchannels> files{};
std::array<std::array<unsigned char, buffersize>, nchannels> buffer{};
std::array<std::uint16_t, nchannels> buffbytes{};
std::array<std::uint16_t, nchannels> buffp{};

namespace {

struct statustext {
    unsigned code;
    const char* text;
};

// The drive's status texts; every code not listed reads "UNKNOWN ERROR".
constexpr statustext statustexts[] = {
    {0, "OK"},
    {1, "FILES SCRATCHED"},
    {2, "PARTITION SELECTED"},
    {23, "READ ERROR"}, // "CRC ERROR" when the value is nonzero
    {26, "WRITE PROTECT ON"},
    {27, "ACCESS DENIED"},
    {29, "DISK ID MISMATCH"}, // the image a SAVE went into is no longer the one at its name
    {30, "SYNTAX ERROR"},
    {31, "UNKNOWN COMMAND"},
    {33, "SYNTAX ERROR"},
    {34, "SYNTAX ERROR"},
    {39, "PATH NOT FOUND"},
    {60, "WRITE FILE OPEN"}, // a file or an image another channel is writing
    {62, "FILE NOT FOUND"},
    {63, "FILE EXISTS"},
    {71, "DIR ERROR"},
    {72, "PARTITION FULL"},
    {73, "FENNEL " FENNELD_VERSION " SKYLARK"},
};

struct errnostatus {
    int error;
    unsigned code;
};

// Host errors by name; anything else is 80 with the host's own number.
constexpr errnostatus errnomap[] = {
    {EPERM, 27},     {EACCES, 27}, {ENOENT, 62}, {ENOTDIR, 62}, {EISDIR, 62},
    {EIO, 23},       {EEXIST, 63}, {ENOSPC, 72}, {EROFS, 26},   {ENOTEMPTY, 1},
};

const char* textfor(unsigned code)
{
    for (const auto& row : statustexts)
        if (row.code == code)
            return row.text;
    return "UNKNOWN ERROR";
}

} // namespace

void seterror(unsigned code, int value)
{
    const char* text = textfor(code);
    if (code == 23) {
        if (value != 0)
            text = "CRC ERROR";
        value = 0;
    }
    auto& line = buffer[errorchannel];
    int length = std::snprintf(reinterpret_cast<char*>(line.data()), line.size(),
                               "%02u, %s,%03d,000,000\r", code, text, value);
    buffbytes[errorchannel] = static_cast<std::uint16_t>(length);
    buffp[errorchannel] = 0;
}

void errtochannel15(int failed)
{
    if (failed == 0) {
        seterror(0, 0);
        return;
    }
    int error = errno;
    for (const auto& row : errnomap) {
        if (row.error == error) {
            seterror(row.code, 0);
            return;
        }
    }
    seterror(80, error);
}
