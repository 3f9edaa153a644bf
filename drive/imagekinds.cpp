// The rows of the image kinds and the geometry they give.
#include "drive/imagekinds.h"

#include "drive/archive/decoders.h"
#include "drive/dirops.h"

#include <cctype>
#include <cstring>

namespace {

// The 1541's BAM of tracks 1-35: a free count then a 3-byte bitmap per track, from 0x04 of 18/0.
constexpr bamrun d64bam = {1, 35, {18, 0}, 0x04, 4, {18, 0}, 0x05, 4, 3};
// 18/0 of a blank 1541 disk: the link to the directory, the version and the single-sided
// byte; 0xA0 around the ID, the DOS type "2A".
constexpr std::array<blankrun, 6> d64blank = {{
    {{18, 0}, 0x00, 4, {18, 1, 0x41, 0x00}},
    {{18, 0}, 0xA0, 2, {0xA0, 0xA0}},
    {{18, 0}, 0xA4, 3, {0xA0, '2', 'A'}},
    {{18, 0}, 0xA7, 4, {0xA0, 0xA0, 0xA0, 0xA0}},
}};
constexpr std::array<trackzone, 8> zones40 = {{{17, 21}, {24, 19}, {30, 18}, {40, 17}}};

} // namespace

const std::array<imagekind, 10> imagekinds = {{
    {"D64", {174848, 175531}, 35, {{{17, 21}, {24, 19}, {30, 18}, {35, 17}}}, {{d64bam}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 10, {18, 0}, 144, d64blank, {}, false, &imagedir},
    // 40 tracks: read whole; a plain 1541 BAM covers 1-35, so files go only there ...
    {"D64", {196608, 197376}, 40, zones40, {{d64bam}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 10, {18, 0}, 144, d64blank, {}, false, &imagedir},
    // ... unless 18/0 carries one of the two 40-track extensions: 36-40 from 0xC0 (as SpeedDOS
    // keeps them) or from 0xAC (as DolphinDOS does), in the 1541's layout.
    {"D64", {196608, 197376}, 40, zones40, {{d64bam, {36, 40, {18, 0}, 0xC0, 4, {18, 0}, 0xC1, 4, 3}}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 10, {18, 0}, 144, d64blank, {}, true, &imagedir},
    {"D64", {196608, 197376}, 40, zones40, {{d64bam, {36, 40, {18, 0}, 0xAC, 4, {18, 0}, 0xAD, 4, 3}}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 10, {18, 0}, 144, d64blank, {}, true, &imagedir},
    {"D64", {205312, 206114}, 42, {{{17, 21}, {24, 19}, {30, 18}, {42, 17}}}, {{d64bam}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 10, {18, 0}, 144, d64blank, {}, false, &imagedir},
    // The 1571: both sides of a 1541 disk. Side 2's free counts follow side 1's BAM in 18/0
    // from 0xDD, their bitmaps fill 53/0; track 53 is kept from files like track 18.
    {"D71", {349696, 351062}, 70,
     {{{17, 21}, {24, 19}, {30, 18}, {35, 17}, {52, 21}, {59, 19}, {65, 18}, {70, 17}}},
     {{d64bam, {36, 70, {18, 0}, 0xDD, 1, {53, 0}, 0x00, 3, 3}}},
     {18, 0}, 0x90, 0xA2, 0x02, 0x41, {18, 1}, 3, 6, {18, 53}, 144,
     {{{{18, 0}, 0x00, 4, {18, 1, 0x41, 0x80}},
       {{18, 0}, 0xA0, 2, {0xA0, 0xA0}},
       {{18, 0}, 0xA4, 3, {0xA0, '2', 'A'}},
       {{18, 0}, 0xA7, 4, {0xA0, 0xA0, 0xA0, 0xA0}}}},
     {}, false, &imagedir},
    // The 1581: header 40/0, BAM of 1-40 in 40/1 and of 41-80 in 40/2 (a count and 5 bitmap
    // bytes per track from 0x10), the directory from 40/3.
    {"D81", {819200, 822400}, 80, {{{80, 40}}},
     {{{1, 40, {40, 1}, 0x10, 6, {40, 1}, 0x11, 6, 5}, {41, 80, {40, 2}, 0x10, 6, {40, 2}, 0x11, 6, 5}}},
     {40, 0}, 0x04, 0x16, 0x02, 0x44, {40, 3}, 1, 1, {40, 0}, 296,
     {{{{40, 0}, 0x00, 4, {40, 3, 'D', 0x00}},
       {{40, 0}, 0x14, 2, {0xA0, 0xA0}},
       {{40, 0}, 0x18, 5, {0xA0, '3', 'D', 0xA0, 0xA0}},
       // The BAM sectors' link, version and its complement, the ID (below), the I/O byte.
       {{40, 1}, 0x00, 7, {40, 2, 'D', 0xBB, 0, 0, 0xC0}},
       {{40, 2}, 0x00, 7, {0x00, 0xFF, 'D', 0xBB, 0, 0, 0xC0}}}},
     {{{{40, 1}, 0x04}, {{40, 2}, 0x04}}}, false, &imagedir, 126},
    // A tape archive: no sectors, a header and records; its own operations, read-only.
    {"T64", {0, 0}, 0, {}, {}, {}, 0, 0, 0, 0, {}, 0, 0, {}, 0, {}, {}, false, &tapedir},
    // A ZIP archive: its folders and members, read-only.
    {"ZIP", {0, 0}, 0, {}, {}, {}, 0, 0, 0, 0, {}, 0, 0, {}, 0, {}, {}, false, &zipdir},
    // A Lynx archive: a directory of its own and the files' blocks; its own operations, read-only.
    {"LNX", {0, 0}, 0, {}, {}, {}, 0, 0, 0, 0, {}, 0, 0, {}, 0, {}, {}, false, &lynxdir},
}};

namespace {

bool namedas(const char* hostname, const imagekind& kind)
{
    const char* dot = std::strrchr(hostname, '.');
    if (!dot)
        return false;
    bool named = std::strlen(dot + 1) == std::strlen(kind.type);
    for (std::size_t i = 0; named && kind.type[i]; ++i)
        named = std::toupper(static_cast<unsigned char>(dot[1 + i])) == kind.type[i];
    return named;
}

} // namespace

bool imagenamed(const char* hostname)
{
    // Every regular file of a folder listed passes here: the extension is read once, in capitals,
    // and only a name that decodes to another is copied.
    const char* dot = std::strrchr(hostname, '.');
    if (!dot)
        return false; // a kind and a decoder are both told by the extension
    if (decoderfor(hostname)) {
        char judged[hostnamesize];
        judgedname(hostname, judged);
        for (const auto& kind : imagekinds)
            if (namedas(judged, kind))
                return true;
        return false;
    }
    char extension[4] = {};
    for (std::size_t i = 0; i < sizeof extension; ++i) {
        if (!dot[1 + i])
            break;
        if (i == sizeof extension - 1)
            return false; // longer than any kind's
        extension[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(dot[1 + i])));
    }
    for (const auto& kind : imagekinds)
        if (std::strcmp(extension, kind.type) == 0)
            return true;
    return false;
}

const imagekind* kindof(const char* hostname, long long size)
{
    // A file read as other bytes goes by the name of what it holds, whose size the decoder
    // tells only once it has decoded it: the kind's first row, refined when it is opened.
    if (decoderfor(hostname)) {
        char judged[hostnamesize];
        judgedname(hostname, judged);
        for (const auto& kind : imagekinds)
            if (namedas(judged, kind))
                return &kind;
        return nullptr;
    }
    for (const auto& kind : imagekinds) {
        bool named = namedas(hostname, kind);
        bool tape = kind.sizes[0] == 0 && size >= tapeheader;
        if (named && (tape || size == kind.sizes[0] || size == kind.sizes[1]))
            return &kind;
    }
    return nullptr;
}

namespace {

// A run of a 1541-style BAM that reads sound: each count equal to its bitmap, no bit for a
// sector the track lacks, and not all zero (an image without the extension has zeros there).
bool soundrun(const imagekind& kind, const bamrun& run, const unsigned char* sector)
{
    bool anything = false;
    for (unsigned t = run.first; t <= run.last; ++t) {
        const unsigned char* count = sector + run.countat + (t - run.first) * run.countstride;
        const unsigned char* map = sector + run.mapat + (t - run.first) * run.mapstride;
        unsigned bits = 0;
        for (unsigned s = 0; s < run.mapbytes * 8u; ++s) {
            bool set = map[s / 8] >> (s % 8) & 1;
            if (set && s >= sectorsof(kind, t))
                return false;
            bits += set;
        }
        if (bits != *count)
            return false;
        anything = anything || bits != 0;
    }
    return anything;
}

} // namespace

const imagekind* refinekind(const imagekind* kind, const unsigned char* countsector)
{
    for (const imagekind* row = kind + 1; row < imagekinds.data() + imagekinds.size() && row->extension; ++row)
        if (std::strcmp(row->type, kind->type) == 0 && row->sizes == kind->sizes &&
            soundrun(*row, row->bam[1], countsector))
            return row;
    return kind;
}

unsigned sectorsof(const imagekind& kind, unsigned track)
{
    if (track < 1 || track > kind.tracks)
        return 0;
    for (const auto& zone : kind.zones)
        if (track <= zone.lasttrack)
            return zone.sectors;
    return 0;
}

long sectorindex(const imagekind& kind, unsigned track, unsigned sector)
{
    if (sector >= sectorsof(kind, track))
        return -1;
    long index = 0;
    for (unsigned t = 1; t < track; ++t)
        index += sectorsof(kind, t);
    return index + sector;
}

unsigned totalsectors(const imagekind& kind)
{
    unsigned total = 0;
    for (unsigned t = 1; t <= kind.tracks; ++t)
        total += sectorsof(kind, t);
    return total;
}

bool reservedtrack(const imagekind& kind, unsigned track)
{
    for (auto r : kind.reserved)
        if (r && r == track)
            return true;
    return false;
}
