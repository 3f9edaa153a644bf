// The side sectors of a relative file inside a disk image: the index from a data sector's place
// in the file to where it stands, so that a record is found without walking the chain. Side
// sectors come in groups of 6, each listing up to 120 data sectors; the 1581 lists its groups
// in a super side sector at the head of the side-sector chain.
#pragma once

#include <array>
#include <cstdint>

#include "drive/image/image.h"

inline constexpr unsigned sidesingroup = 6, perside = 120;
// A side sector's fields: its number in its group, the record length, the group's side sectors
// (6 track/sector pairs), the data sectors.
inline constexpr std::size_t s_number = 2, s_length = 3, s_group = 4, s_data = 16;
// The super side sector: the first side sector of group 0 as its link, a mark, then the first
// side sector of each group.
inline constexpr std::size_t super_mark = 2, super_groups = 3;
inline constexpr unsigned char supermark = 0xFE;
// No disk holds more side sectors than this (one for every 120 of its sectors).
inline constexpr std::size_t maxsides = (maxsectors + perside - 1) / perside;

// What a relative file's channel keeps of its file between requests: where its side sectors
// stand and how far its chain runs.
struct relindex {
    unsigned recordlength = 0;
    bool hassuper = false;
    sectorref super{};
    std::array<sectorref, maxsides> sides{};
    unsigned sidecount = 0;
    unsigned datasectors = 0; // in the chain
    sectorref last{};         // the chain's last sector
    visitedset data;          // the chain's sectors: no side sector leads outside them
    unsigned lastfill = 0;    // data bytes in it (1 to 254)
    // The side sectors list more than the chain (an extension cut off before its link).
    bool residue = false;
};

inline constexpr unsigned databytes = 254; // a sector's bytes after its link

// The most data sectors a relative file may have on this kind of disk.
unsigned mostdatasectors(const imagekind& kind);
// Side sectors (and the super side sector) a file of n data sectors has.
unsigned sidesfor(unsigned datasectors);
unsigned blocksof(const imagekind& kind, unsigned datasectors);

// Read and check a relative file's whole structure, as an open does: its chain from first, its
// side sectors from side (the super side sector on a kind with groups). Every side sector must
// carry its number and the record length, list its group's side sectors and, in order, the
// chain's data sectors (it may list more past the chain's end: an extension cut off before it
// linked its sectors; they are taken again by the next). False, with 66 on the error channel,
// for damage.
bool readindex(const diskimage& d, sectorref first, sectorref side, unsigned recordlength, relindex& x);

// The side sector last read, so that the sectors of one request share its read.
struct sidecache {
    int number = -1;
    sectordata bytes{};
};
// Where the file's data sector n (from 0) stands, read from its side sector: false with 66
// when the side sector is damaged or names a sector outside the file's reach (off the disk, on
// a reserved track, one of the file's side sectors, none of its chain's sectors).
bool datasectorat(const diskimage& d, const relindex& x, unsigned n, sidecache& cache, sectorref& out);

// A byte of never-written records: 0xFF at each record's start, 0x00 after, and 0x00 past end.
inline unsigned char emptybyte(std::uint32_t offset, unsigned recordlength, std::uint32_t end)
{
    return offset < end && offset % recordlength == 0 ? 0xFF : 0x00;
}

// The fields of side sector k (from 0) of a file of datasectors data sectors with x's side
// sectors: its link (the next side sector, or the end after its last data sector), number,
// record length and group; its data sectors are the caller's.
void setside(const relindex& x, unsigned k, unsigned datasectors, unsigned char* side);
// The super side sector of a file with x's side sectors.
void setsuper(const relindex& x, unsigned char* super);
