// The rows of the image kinds and the geometry they give.
#include "drive/imagekinds.h"

#include <cctype>
#include <cstring>

const std::array<imagekind, 1> imagekinds = {{
    {
        "D64",
        {174848, 175531},
        35,
        {{{17, 21}, {24, 19}, {30, 18}, {35, 17}}},
        // Free count then a 3-byte bitmap per track, from 0x04 of 18/0.
        {{{1, 35, {18, 0}, 0x04, 4, {18, 0}, 0x05, 4, 3}}},
        {18, 0}, 0x90, 0xA2, 0x02, 0x41,
        {18, 1}, 3, 10,
        {18, 0},
        144,
        // 18/0: the link to the directory, the version and the single-sided byte; 0xA0 around
        // the ID, the DOS type "2A".
        {{{{18, 0}, 0x00, 4, {18, 1, 0x41, 0x00}},
          {{18, 0}, 0xA0, 2, {0xA0, 0xA0}},
          {{18, 0}, 0xA4, 3, {0xA0, '2', 'A'}},
          {{18, 0}, 0xA7, 4, {0xA0, 0xA0, 0xA0, 0xA0}}}},
    },
}};

const imagekind* kindof(const char* hostname, long long size)
{
    const char* dot = std::strrchr(hostname, '.');
    if (!dot)
        return nullptr;
    for (const auto& kind : imagekinds) {
        bool named = std::strlen(dot + 1) == std::strlen(kind.type);
        for (std::size_t i = 0; named && kind.type[i]; ++i)
            named = std::toupper(static_cast<unsigned char>(dot[1 + i])) == kind.type[i];
        if (named && (size == kind.sizes[0] || size == kind.sizes[1]))
            return &kind;
    }
    return nullptr;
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
