// "$" listings built into a channel's buffer: the BASIC directory program, the partition
// program and the raw list of 32-byte entries.
//
// A channel buffer holds at most 65535 bytes (the fill count is 16 bits), which is 2047
// records. When a directory has more entries than fit, the listing stays well formed: the
// BASIC program keeps the header, as many whole entry lines as leave room for the closing
// "BLOCKS USED." record (2045), and that record, whose total counts only the lines shown; the
// raw listing keeps its leading byte, the header and the first 2046 entries. The entries left
// out are the last ones in the host's order.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "drive/dirwalk.h"
#include "drive/drive.h"
#include "link/link.h"
#include "state/channels.h"
#include "state/log.h"

namespace {

using record = std::array<unsigned char, recordsize>;

constexpr std::size_t fillmax = 65535; // the largest fill count buffbytes can hold

// Status bytes of the open request.
constexpr int listed = 0x00, notopened = 0x02, refused = 0x06;

constexpr int loadchannel = 0, savechannel = 1;

// A record spelled out as its 32 bytes.
template <std::size_t N>
constexpr record fromtext(const char (&text)[N])
{
    static_assert(N - 1 == recordsize);
    record r{};
    for (std::size_t i = 0; i < recordsize; ++i)
        r[i] = static_cast<unsigned char>(text[i]);
    return r;
}

// The BASIC listing's first record: load address 0x0401, line 1, reversed quoted blank title.
constexpr record basicheader = fromtext("\x01\x04\x01\x01\x01\x00\x12\"                \" WIN32\x00");

// The closing line: line link, the block total (filled in), the words, and the program's end.
constexpr record blocksused = fromtext("\x01\x01\x00\x00" "BLOCKS USED.             " "\x00\x00\x00");
constexpr std::size_t totalat = 2;

// The partition program: three fixed lines.
constexpr std::array<record, 3> partitionlisting = {
    fromtext("\x01\x04\x01\x01\xFF\x00\x12\"                \" LINUX\x00"),
    fromtext("\x01\x01\x01\x00   \"PARTITION 1\"      NET  \x00"),
    fromtext("\x01\x01\x01\x00" "PARTITIONS.              " "\x00\x00\x00"),
};

// The raw listing's leading byte and header record.
constexpr unsigned char rawlead = 0x49; // "I"
constexpr record rawheader = [] {
    record r{};
    for (std::size_t i = 0; i < 16; ++i)
        r[i] = ' ';
    r[24] = 0x03;
    r[25] = 'D', r[26] = 'I', r[27] = 'R';
    return r;
}();

// Fields of a directory entry.
constexpr std::size_t nameat = 0, sizeat = 16, flagsat = 20, attributeat = 24, typeat = 25;
constexpr std::size_t namelimit = 16, typelimit = 3;
constexpr unsigned char hidden = 0x80;
constexpr unsigned char closedfile = 0x80;     // attribute bit 7 clear: the splat column shows '*'
constexpr unsigned char writable = 0x50;       // not a DEL entry, and the owner may write
constexpr std::size_t blocksize = 256;
constexpr std::uint32_t blocklimit = 65535;

// Line layout: the quote column q, and the rest relative to it.
constexpr std::size_t splatafterquote = 18, typeafterquote = 19, lockafterquote = 22;

// Append bytes to the channel; false, with nothing written, when they do not fit.
bool append(int channel, const unsigned char* bytes, std::size_t n)
{
    std::size_t fill = buffbytes[channel];
    if (fill + n > fillmax)
        return false;
    std::memcpy(buffer[channel].data() + fill, bytes, n);
    buffbytes[channel] = static_cast<std::uint16_t>(fill + n);
    return true;
}

bool append(int channel, const record& r) { return append(channel, r.data(), r.size()); }

// Room for one more record and still the given number after it.
bool roomfor(int channel, std::size_t records)
{
    return buffbytes[channel] + (records + 1) * recordsize <= fillmax;
}

std::uint32_t blocksof(const unsigned char* entry)
{
    std::uint64_t size = entry[sizeat] | entry[sizeat + 1] << 8 | entry[sizeat + 2] << 16 |
                         std::uint64_t{entry[sizeat + 3]} << 24;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>((size + blocksize - 1) / blocksize, blocklimit));
}

std::size_t quotecolumn(std::uint32_t blocks)
{
    return blocks < 10 ? 7 : blocks < 100 ? 6 : blocks < 1000 ? 5 : 4;
}

// One line of the BASIC listing for an entry.
record entryline(const unsigned char* entry, std::uint32_t blocks)
{
    record line;
    line.fill(' ');
    line[0] = 0x01, line[1] = 0x01;
    line[2] = static_cast<unsigned char>(blocks), line[3] = static_cast<unsigned char>(blocks >> 8);
    line[31] = 0x00;

    std::size_t q = quotecolumn(blocks);
    std::size_t n = 0;
    line[q] = '"';
    while (n < namelimit && entry[nameat + n]) {
        line[q + 1 + n] = entry[nameat + n];
        ++n;
    }
    line[q + 1 + n] = '"';
    unsigned char attribute = entry[attributeat];
    line[q + splatafterquote] = attribute & closedfile ? ' ' : '*';
    for (std::size_t i = 0; i < typelimit && entry[typeat + i]; ++i)
        line[q + typeafterquote + i] = entry[typeat + i];
    line[q + lockafterquote] = (attribute & writable) != writable ? '<' : ' ';
    return line;
}

struct patterns {
    unsigned char name[17];
    unsigned char type[4];
};

// The directory could not be opened: 0x02 goes out at once, then the error channel tells why.
int notopenedreply(const char* path)
{
    int error = errno;
    sendb(notopened);
    errno = error;
    errtochannel15(1);
    lfprintf("Couldn't open the directory \"%s\".\n", path);
    return -1;
}

int basiclisting(int channel, const char* path, const patterns& want)
{
    append(channel, basicheader);
    std::uint32_t total = 0;
    int closed = 0;
    bool opened = walkdir(
        path,
        [&](walkentry& entry) {
            unsigned char* e = entry.record;
            if (e[flagsat] & hidden)
                return false;
            std::uint32_t blocks = blocksof(e);
            e[sizeat] = 0;
            if (!matchname(e + nameat, want.name))
                return false;
            e[typeat + typelimit] = 0;
            if (!matchname(e + typeat, want.type))
                return false;
            if (!roomfor(channel, 1))
                return true; // full: only the closing record still fits
            append(channel, entryline(e, blocks));
            total = std::min(total + blocks, blocklimit);
            return false;
        },
        &closed);
    if (!opened) {
        buffbytes[channel] = 0;
        return notopenedreply(path);
    }
    record last = blocksused;
    last[totalat] = static_cast<unsigned char>(total);
    last[totalat + 1] = static_cast<unsigned char>(total >> 8);
    append(channel, last);
    errtochannel15(closed);
    return listed;
}

int rawlisting(int channel, const char* path)
{
    append(channel, &rawlead, 1);
    append(channel, rawheader);
    int closed = 0;
    bool opened = walkdir(
        path, [&](walkentry& entry) { return !append(channel, entry.record, recordsize); }, &closed);
    if (!opened) {
        buffbytes[channel] = 0;
        return notopenedreply(path);
    }
    errtochannel15(closed);
    return listed;
}

int partitionprogram(int channel)
{
    for (const auto& r : partitionlisting)
        append(channel, r);
    errtochannel15(0);
    return listed;
}

} // namespace

int makelisting(int channel, unsigned char* name)
{
    channelmode[channel] = mode_listing;
    buffp[channel] = 0;
    buffbytes[channel] = 0;

    unsigned char* spec = name + 1; // past the "$"
    bool partitionrequest = spec[0] == '=' && spec[1] == 'P';
    char path[hostpathsize];
    resolv_path(spec, path, 0); // the listing uses whatever directory resolution left
    lfprintf("Open [%d]: \"$%s%s\": ", channel, path, reinterpret_cast<char*>(spec));

    patterns want{};
    unsigned char mode, state;
    convertfilename(spec, '=', &state, want.name, want.type, &mode);
    if (!want.name[0])
        std::strcpy(reinterpret_cast<char*>(want.name), "*");
    if (!want.type[0])
        std::strcpy(reinterpret_cast<char*>(want.type), "*");

    if (channel == savechannel)
        return refused;
    if (channel != loadchannel)
        return rawlisting(channel, path);
    if (partitionrequest)
        return partitionprogram(channel);
    return basiclisting(channel, path, want);
}
