// G64 disks: the GCR bits of each track as a 1541's head reads them. A disk of the standard
// format is decoded into the D64 it holds, with one error byte per sector, so the image code
// reads it as any D64 with error bytes: a sector the drive could not read fails as it would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What stops a G64 from being decoded at all (ok: decoded).
enum class g64status : std::uint8_t {
    ok,
    notg64,        // no "GCR-1541" signature
    badheader,     // a track count of 0 or more than 84 half tracks
    truncated,     // the file ends inside its header or its track tables
    trackpastend,  // a track's offset or its length points past the end of the file
    tracktoolarge, // a track longer than the header's maximum, or than any disk holds
    nosyncs,       // no track holds a sync mark: no sector can be found
};
const char* g64statustext(g64status status);

// The largest D64 a G64 decodes to: 42 tracks and their error bytes.
inline constexpr std::size_t g64decodedmax = 206114;
// The longest track taken (a 1541's slowest zone at the slowest drive speed holds about 7,900).
inline constexpr std::size_t g64longesttrack = 0x2000;

struct g64result {
    g64status status = g64status::notg64;
    unsigned tracks = 0;      // 35, 40 or 42: the D64's geometry
    std::size_t size = 0;     // bytes of the D64 written, error bytes included
    unsigned badsectors = 0;  // sectors whose error byte is not 1
    bool halftracks = false;  // data on half tracks, which a DOS never reads: left out
    bool syncless = false;    // a track without sync marks (its sectors read as 21)
};

// Decode the G64 in file into out (g64decodedmax bytes): the sectors of each track in D64 order,
// then their error bytes (1 good; 2 header not found: 20, 3 no sync: 21, 4 no data block: 22,
// 5 data checksum: 23, 6 data not decodable: 24, 9 header checksum: 27). Nothing but out is
// written; the time taken is bounded by the file's size.
g64result g64decode(std::span<const unsigned char> file, unsigned char* out);
