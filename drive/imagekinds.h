// The kinds of disk image the drive enters as directories: each kind's geometry as one row of
// data, so that a new kind is a new row and the image code never asks which kind it has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct trackzone {
    std::uint8_t lasttrack; // the zone runs from the track after the previous zone's last
    std::uint8_t sectors;   // sectors on each of its tracks
};

struct sectorref {
    std::uint8_t track, sector;
};

// One run of tracks whose free counts and bitmaps stand at fixed places of the BAM.
struct bamrun {
    std::uint8_t first, last;   // tracks
    sectorref countsector;      // where the free counts are
    std::uint16_t countat;      // offset of the first track's free count
    std::uint8_t countstride;   // bytes from one track's count to the next
    sectorref mapsector;        // where the bitmaps are (lowest bit of the first byte: sector 0)
    std::uint16_t mapat;
    std::uint8_t mapstride;
    std::uint8_t mapbytes;
};

// A run of fixed bytes in a blank disk's header or BAM sector, beside the name, the ID and the
// bitmaps, which come from the fields below: links, padding, the DOS type.
struct blankrun {
    sectorref at;
    std::uint16_t offset;
    std::uint8_t length; // 0: an unused row
    std::array<std::uint8_t, 8> bytes;
};

// Where a copy of the disk ID stands beside the header's (the 1581's BAM sectors).
struct idcopy {
    sectorref at; // track 0: an unused row
    std::uint16_t offset;
};

struct dirops;

struct imagekind {
    const char* type;                    // the listed type and the host extension, "D64"
    std::array<std::uint32_t, 2> sizes;  // bytes without and with one error byte per sector
                                         // (both 0: any size from the header up, a tape)
    std::uint8_t tracks;
    std::array<trackzone, 8> zones;      // in track order; unused rows have lasttrack 0
    std::array<bamrun, 2> bam;           // unused rows have first 0
    sectorref header;                    // disk name, ID, DOS version
    std::uint16_t nameat, idat;          // 16-byte name and the 5 bytes of ID and DOS type
    std::uint16_t versionat;
    std::uint8_t version;                // writes go ahead when this or 0x00 stands there
    sectorref directory;                 // the first directory sector
    std::uint8_t dirinterleave, fileinterleave;
    std::array<std::uint8_t, 2> reserved; // tracks never given to files (0: none)
    std::uint16_t maxentries;
    std::array<blankrun, 6> blank;       // what N writes beside name, ID, version and bitmaps
    std::array<idcopy, 2> idcopies;      // what N writes the ID into besides the header
    // A row for the same type and sizes as the row before it whose second BAM run is an
    // extension some DOSes keep (the 40-track D64s): an image is of this row only when that
    // run reads as a sound BAM.
    bool extension;
    const dirops* ops;                   // the operations of a directory of this kind
    // Groups of 6 side sectors a relative file may have: one on the 1541 and 1571; the 1581's
    // super side sector lists up to 126.
    std::uint8_t relgroups = 1;
};

inline constexpr std::size_t maxsectors = 3200;    // the largest image's sector count (80 x 40)
inline constexpr std::size_t maxtracksectors = 40; // the most sectors on one track
inline constexpr std::size_t sectorsize = 256;

// The table of kinds; the first is the 35-track D64.
extern const std::array<imagekind, 10> imagekinds;

// The kind of an image by host name (extension, any case) and size; nullptr for a file that
// is no image. A name a decoder takes ("disk.d64.gz") goes by the name of what it holds. For a kind whose next rows are extensions, refinekind() picks among them by the
// sector that holds their counts.
const imagekind* kindof(const char* hostname, long long size);
// Whether the host name's extension is one of the kinds' (its size not looked at).
bool imagenamed(const char* hostname);
const imagekind* refinekind(const imagekind* kind, const unsigned char* countsector);
inline constexpr unsigned tapeheader = 64; // a tape archive's header before its records

// Geometry read from the row.
unsigned sectorsof(const imagekind& kind, unsigned track);     // 0 for a track the kind lacks
long sectorindex(const imagekind& kind, unsigned track, unsigned sector); // -1 when illegal
unsigned totalsectors(const imagekind& kind);
bool reservedtrack(const imagekind& kind, unsigned track);
