// The G64 decoder: sync marks found bit by bit on each track, read as a circle, the blocks after
// them decoded from GCR, the header and data blocks of each sector matched and checked.
#include "drive/archive/g64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drive/imagekinds.h"

namespace {

constexpr unsigned char signature[] = {'G', 'C', 'R', '-', '1', '5', '4', '1'};
constexpr std::size_t countat = 9, maxtrackat = 10, tableat = 12;
constexpr unsigned maxentries = 84; // half tracks 1 to 42.5
constexpr unsigned longestdisk = 42;
constexpr unsigned syncbits = 10; // the ones in a row a 1541 takes for a sync mark

// The 1541's GCR: each nibble as 5 bits, no more than two zeros in a row; other codes are none.
constexpr std::array<std::uint8_t, 16> gcrcodes = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                                   0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};
constexpr std::uint8_t nocode = 0xFF;
constexpr std::array<std::uint8_t, 32> gcrnibbles = [] {
    std::array<std::uint8_t, 32> t{};
    t.fill(nocode);
    for (std::uint8_t n = 0; n < 16; ++n)
        t[gcrcodes[n]] = n;
    return t;
}();

// Blocks: a header (0x08, checksum, sector, track, ID 2, ID 1, 0x0F, 0x0F) and a data block
// (0x07, 256 bytes, checksum, two off bytes).
constexpr unsigned char headermark = 0x08, datamark = 0x07;
constexpr std::size_t headerbytes = 8, databytes = 260;
constexpr std::uint8_t maxtries = 4;

// Error bytes as D64 images keep them.
constexpr unsigned char good = 1, noheader = 2, nosync = 3, nodata = 4, datachecksum = 5, undecodable = 6,
                        headerchecksum = 9;

// The geometry of the D64 kind of a track count.
const imagekind& d64of(unsigned tracks)
{
    for (const auto& kind : imagekinds)
        if (kind.tracks == tracks && !kind.extension && std::strcmp(kind.type, "D64") == 0)
            return kind;
    return imagekinds[0];
}

struct track {
    const unsigned char* bytes;
    std::size_t bits;
};

unsigned bitat(const track& t, std::size_t i)
{
    i %= t.bits;
    return t.bytes[i >> 3] >> (7 - (i & 7)) & 1u;
}

// count bytes decoded from the GCR bits from bit `from`, round the track's end if need be; a code
// that is none gives 0 for its nibble. Returns the index of the first byte with such a code
// (count: none).
std::size_t readgcr(const track& t, std::size_t from, unsigned char* out, std::size_t count)
{
    std::size_t firstbad = count;
    for (std::size_t k = 0; k < count; ++k) {
        unsigned byte = 0;
        for (int half = 0; half < 2; ++half) {
            unsigned code = 0;
            for (int b = 0; b < 5; ++b)
                code = code << 1 | bitat(t, from++);
            std::uint8_t nibble = gcrnibbles[code];
            if (nibble == nocode) {
                firstbad = std::min(firstbad, k);
                nibble = 0;
            }
            byte = byte << 4 | nibble;
        }
        out[k] = static_cast<unsigned char>(byte);
    }
    return firstbad;
}

// Where the blocks of a track begin: the bit after each sync mark, in order round the track.
std::array<std::uint32_t, g64longesttrack * 8 / (syncbits + 1) + 1> syncs;

std::size_t findsyncs(const track& t)
{
    std::size_t zero = 0;
    while (zero < t.bits && bitat(t, zero))
        ++zero;
    if (zero == t.bits)
        return 0; // all ones, or no bits: no block ever starts
    std::size_t found = 0, run = 0;
    for (std::size_t i = zero + 1; i <= zero + t.bits; ++i) {
        if (bitat(t, i)) {
            ++run;
            continue;
        }
        if (run >= syncbits && found < syncs.size())
            syncs[found++] = static_cast<std::uint32_t>(i % t.bits);
        run = 0;
    }
    // Scanning started after a zero, so the first mark found may lie anywhere: put them in the
    // order they stand on the track.
    std::sort(syncs.begin(), syncs.begin() + static_cast<long>(found));
    return found;
}

// One sector's outcome replaces what was found before unless that was better: read, or a
// header found where this found none.
bool takes(unsigned char error, unsigned char outcome)
{
    return error != good && (outcome == good || error == noheader || error == nosync);
}

void settle(unsigned char& error, unsigned char outcome)
{
    if (takes(error, outcome))
        error = outcome;
}

// The sectors of track number t (1-based) into sectors (its first sector's bytes), errors into
// errors; returns whether any sync mark was found.
bool decodetrack(const track& t, unsigned number, unsigned count, unsigned char* sectors, unsigned char* errors)
{
    std::size_t marks = t.bits ? findsyncs(t) : 0;
    std::fill(errors, errors + count, marks ? noheader : nosync);
    // A sector's data read a few times at most, however often a hostile track repeats its header.
    std::array<std::uint8_t, maxtracksectors> tries{};
    for (std::size_t m = 0; m < marks; ++m) {
        unsigned char header[headerbytes];
        // The off bytes after the ID are not compared.
        if (readgcr(t, syncs[m], header, headerbytes) < 6 || header[0] != headermark)
            continue;
        unsigned sector = header[2];
        if (header[3] != number || sector >= count || errors[sector] == good)
            continue; // the header of no sector of this track, or of one read already
        if ((header[2] ^ header[3] ^ header[4] ^ header[5]) != header[1]) {
            settle(errors[sector], headerchecksum);
            continue;
        }
        if (tries[sector] == maxtries)
            continue;
        ++tries[sector];
        // The data block follows the next sync mark; with one mark on the track there is none.
        unsigned char data[databytes];
        std::size_t firstbad = marks > 1 ? readgcr(t, syncs[(m + 1) % marks], data, databytes) : 0;
        if (firstbad == 0 || data[0] != datamark) {
            settle(errors[sector], nodata);
            continue;
        }
        unsigned char sum = 0;
        for (std::size_t i = 1; i <= sectorsize; ++i)
            sum ^= data[i];
        // Only the bytes through the checksum count: the off bytes after it are not read.
        unsigned char outcome = firstbad <= sectorsize + 1      ? undecodable
                                : sum != data[sectorsize + 1] ? datachecksum
                                                              : good;
        if (takes(errors[sector], outcome)) {
            std::memcpy(sectors + sector * sectorsize, data + 1, sectorsize);
            errors[sector] = outcome;
        }
    }
    return marks > 0;
}

unsigned long le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned long>(p[3]) << 24;
}

} // namespace

const char* g64statustext(g64status status)
{
    switch (status) {
    case g64status::ok: return "decoded";
    case g64status::notg64: return "no G64 signature";
    case g64status::badheader: return "a track count no G64 has";
    case g64status::truncated: return "cut short inside its track tables";
    case g64status::trackpastend: return "a track past the end of the file";
    case g64status::tracktoolarge: return "a track longer than any disk holds";
    case g64status::nosyncs: return "no sync mark on any track";
    }
    return "?";
}

g64result g64decode(std::span<const unsigned char> file, unsigned char* out)
{
    g64result r;
    if (file.size() < sizeof signature || std::memcmp(file.data(), signature, sizeof signature) != 0)
        return r;
    r.status = g64status::truncated;
    if (file.size() < tableat)
        return r;
    const unsigned entries = file[countat];
    const std::size_t maxtrack = file[maxtrackat] | file[maxtrackat + 1] << 8;
    r.status = g64status::badheader;
    if (entries == 0 || entries > maxentries)
        return r;
    r.status = g64status::truncated;
    if (file.size() < tableat + 8 * entries)
        return r;
    // Every track the table names lies inside the file, before any is decoded.
    for (unsigned e = 0; e < entries; ++e) {
        unsigned long at = le32(file.data() + tableat + 4 * e);
        if (at == 0)
            continue;
        r.status = g64status::trackpastend;
        if (at > file.size() - 2)
            return r;
        std::size_t length = file[at] | file[at + 1] << 8;
        r.status = g64status::tracktoolarge;
        if (length > maxtrack || length > g64longesttrack)
            return r;
        r.status = g64status::trackpastend;
        if (length > file.size() - 2 - at)
            return r;
        r.halftracks = r.halftracks || e % 2 == 1;
    }
    const imagekind& geometry = d64of(longestdisk);
    std::array<unsigned char, maxsectors> errors{};
    std::memset(out, 0, totalsectors(geometry) * sectorsize);
    bool anysync = false;
    unsigned used = 0; // the last track with a sector header found
    for (unsigned number = 1; number <= longestdisk; ++number) {
        unsigned e = 2 * (number - 1);
        unsigned long at = e < entries ? le32(file.data() + tableat + 4 * e) : 0;
        track t{nullptr, 0};
        if (at != 0)
            t = {file.data() + at + 2, static_cast<std::size_t>(file[at] | file[at + 1] << 8) * 8};
        const unsigned count = sectorsof(geometry, number);
        const long first = sectorindex(geometry, number, 0);
        unsigned char* errorsof = errors.data() + first;
        bool synced = decodetrack(t, number, count, out + first * sectorsize, errorsof);
        anysync = anysync || synced;
        r.syncless = r.syncless || (!synced && number <= 35);
        if (std::any_of(errorsof, errorsof + count, [](unsigned char x) { return x != noheader && x != nosync; }))
            used = number;
    }
    r.status = anysync ? g64status::ok : g64status::nosyncs;
    r.tracks = used > 40 ? 42 : used > 35 ? 40 : 35;
    const unsigned total = totalsectors(d64of(r.tracks));
    std::memcpy(out + total * sectorsize, errors.data(), total);
    r.size = total * (sectorsize + 1);
    r.badsectors = static_cast<unsigned>(std::count_if(errors.begin(), errors.begin() + total,
                                                       [](unsigned char e) { return e != good; }));
    return r;
}
