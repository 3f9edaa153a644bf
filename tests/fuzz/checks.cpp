// Checks shared by the fuzz targets.
#include "tests/fuzz/checks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/relfile.h"
#include "server/fenneld.h"

namespace fuzzcheck {

void fail(const char* what)
{
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// Dumps both spans in hex to stderr, then hands over to the one-argument overload, which aborts.
void fail(const char* what, std::span<const std::uint8_t> expected, std::span<const std::uint8_t> got)
{
    for (auto [label, bytes] : {std::pair{"expected", expected}, std::pair{"got", got}}) {
        std::fprintf(stderr, "%s (%zu bytes):", label, bytes.size());
        // A new indented row starts at every 32nd byte: i = 0, 32, 64.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            std::fprintf(stderr, "%s%02X", i % 32 ? " " : "\n  ", bytes[i]);
        std::fprintf(stderr, "\n");
    }
    fail(what);
}

void statusline()
{
    const unsigned char* line = buffer[errorchannel].data();
    std::size_t length = buffbytes[errorchannel];
    constexpr char tail[] = ",000,000\r";
    constexpr std::size_t taillength = sizeof tail - 1;
    // The shortest line accepted is 15 bytes, such as "00, OK,000,000\r": 4 for code, comma and
    // space, 2 of text, 9 of tail. This test comes first because the fixed indexes and the
    // subtraction of taillength below rely on it.
    if (length < 6 + taillength || length > 100)
        fail("status line length");
    if (!std::isdigit(line[0]) || !std::isdigit(line[1]) || line[2] != ',' || line[3] != ' ')
        fail("status line code");
    if (std::memcmp(line + length - taillength, tail, taillength) != 0)
        fail("status line end");
    // Stops before the closing \r, which is below 0x20 and would fail. The range runs from space
    // to 'Z', so lower-case letters are refused.
    for (std::size_t i = 4; i < length - 1; ++i)
        if (line[i] < 0x20 || line[i] > 0x5A)
            fail("status line text");
    if (buffp[errorchannel] > buffbytes[errorchannel])
        fail("status line read position");
}

void channeltable()
{
    for (int channel = 0; channel < nchannels; ++channel) {
        const channelkind* mode = channelmode[channel];
        const bool filekind = mode == &hostfilechannel || mode == &imagefilechannel || mode == &tapefilechannel ||
                              mode == &relfilechannel;
        // The error channel may only be closed or in command mode; the others may be closed, a
        // listing or one of the four file kinds.
        if (channel == errorchannel ? (mode != &closedchannel && mode != &commandchannelkind)
                                    : (mode != &closedchannel && mode != &listingchannel && !filekind))
            fail("channel mode");
        if (mode == &hostfilechannel && files[channel] == nullptr)
            fail("file channel without a stream");
        // Equality passes: it means the buffer has been read to its end.
        if ((mode == &listingchannel || mode == &commandchannelkind) && buffp[channel] > buffbytes[channel])
            fail("read position past the fill count");
    }
    statusline();
}

} // namespace fuzzcheck
