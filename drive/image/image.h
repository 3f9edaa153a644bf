// Disk images: access to one image for the length of one request (nothing is kept between
// requests but what a channel needs to go on), its BAM, its directory and its file chains.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "drive/dirops.h"
#include "drive/imagekinds.h"
#include "drive/storage/storage.h"
#include "platform/fileid.h"

using sectordata = std::array<unsigned char, sectorsize>;

struct diskimage {
    storage s; // a host file or an archive member's bytes: the image code reads both alike
    const imagekind* kind = nullptr;
    bool errorbytes = false; // one byte per sector after the data: 0 or 1 good, else bad
};

// A sector's error byte tells of a bad sector (a drive reading it fails).
inline bool badsector(unsigned char errorbyte) { return errorbyte > 1; }

// Open the image that a resolved path ("dir/games.d64/") leads to, for reading or for writing.
// False with the error channel set (26 for an image the host will not let us write, or one
// inside an archive) and nothing left open.
bool imageopen(const char* path, bool write, diskimage& d);
void imageclose(diskimage& d);

// One sector; false on an illegal track or sector, or when the host fails (error channel set).
bool getsector(const diskimage& d, unsigned track, unsigned sector, unsigned char* out);
bool putsector(const diskimage& d, unsigned track, unsigned sector, const unsigned char* data);
// The same when the caller knows what the sector holds (old), to put back should the host take
// the new bytes only in part; nullptr: a sector nothing uses, whose bytes do not matter.
bool putsector(const diskimage& d, unsigned track, unsigned sector, const unsigned char* data,
               const unsigned char* old);
// Every write into an image goes through here: imagewrites() counts them, so that a channel
// that keeps sectors from one request to the next knows that no request wrote since it read
// them (a change by another program is the identity and entry checks' to find).
long imagewrite(const diskimage& d, const void* data, std::size_t count, long long at);
std::uint64_t imagewrites();
// The error bytes of an image that has them, one per sector in sector order, into out; false
// with the error channel set.
bool readerrorbytes(const diskimage& d, unsigned char* out);
// A whole track into out (sectorsof x 256 bytes).
bool gettrack(const diskimage& d, unsigned track, unsigned char* out);

// The BAM of one image as read at one moment: its sectors, changed in place and written back.
struct bamcopy {
    std::array<sectordata, 2> sectors{};
    std::array<sectorref, 2> at{};
    unsigned count = 0;
};
bool readbam(const diskimage& d, bamcopy& bam);
bool writebam(const diskimage& d, const bamcopy& bam);
// The same for a BAM known to have held before: only the sectors that differ are written.
bool writebam(const diskimage& d, const bamcopy& bam, const bamcopy& before);
bool sectorfree(const imagekind& kind, const bamcopy& bam, unsigned track, unsigned sector);
// Mark a sector free or used: its bit and its track's free count.
void marksector(const imagekind& kind, bamcopy& bam, unsigned track, unsigned sector, bool free);
unsigned trackfree(const imagekind& kind, const bamcopy& bam, unsigned track);
// Every sector of a track used and its free count 0 (nothing when the BAM does not cover it).
void marktrackused(const imagekind& kind, bamcopy& bam, unsigned track);
// Blocks free as "$" shows them: the free counts of every track that is not reserved.
unsigned freeblocks(const imagekind& kind, const bamcopy& bam);
// Writes refused by the disk's own soft write protection (another DOS version byte).
bool softprotected(const diskimage& d, const bamcopy& bam);
// Open the image for a write and read its BAM: false, with the image closed and the error
// channel set, when it cannot be written (the host refuses, or the disk's soft protection).
bool openforwriting(const char* path, diskimage& d, bamcopy& bam);

// What a channel that goes on across requests keeps of its image from the open: the image's host
// path (without a closing '/') made absolute, so that it names the same place after a CD, its
// host identity and its size. False, with 29 on the error channel, when one cannot be had.
bool noteimage(const diskimage& d, const char* hostpath, char (&absolute)[hostpathsize], fileid& identity,
               long long& size);

// Format the image as N does: an empty directory and a fresh BAM with the disk name and the
// ID (nullptr: the old one kept), every other sector zeroed when wipe is set. Written in the
// order that keeps it sound: directory, BAM, the rest. False with the error channel set.
bool imageformat(const diskimage& d, const unsigned char* name, const unsigned char* id, bool wipe);

// Allocation as a 1541 does it: the first sector of a file near the directory track moving
// outward, the next at the interleave on the same track. False when the disk is full.
bool allocfirst(const imagekind& kind, const bamcopy& bam, sectorref& out);
bool allocnext(const imagekind& kind, const bamcopy& bam, sectorref from, sectorref& out);
// A new directory sector after the last one; false when the directory track is full.
bool allocdirectory(const imagekind& kind, const bamcopy& bam, sectorref last, sectorref& out);

// One 32-byte slot of the directory.
struct dirslot {
    sectorref where;        // its directory sector
    unsigned index;         // 0 to 7 in that sector
    unsigned char* bytes;   // its 32 bytes (bytes 0-1 of slot 0 are the sector's link)
};
inline constexpr unsigned entriespersector = 8;
inline constexpr std::size_t entrysize = 32;
// Directory entry fields.
inline constexpr std::size_t e_type = 0x02, e_start = 0x03, e_name = 0x05, e_side = 0x15, e_stamp = 0x19,
                             e_replace = 0x1C, e_blocks = 0x1E;
inline constexpr unsigned char t_closed = 0x80, t_locked = 0x40, t_kindmask = 0x0F;

// Walk the directory chain from its first sector, sector by sector and slot by slot, never
// more sectors than the directory track holds nor one twice. visit(slot, sector) returns true
// to stop; sector is that directory sector's 256 bytes (the visitor may change them and write
// them back). last gets the last sector of the chain. False when a sector cannot be read (error
// channel set).
template <class Visit>
bool walkimage(const diskimage& d, Visit&& visit, sectorref* last = nullptr);

// The listed fields of an entry: name up to its first 0xA0 (NUL ended), its type text.
void entryname(const unsigned char* entry, unsigned char (&name)[17]);
const char* entrytype(const unsigned char* entry);
// The 32-byte record of the drive's entry format for an image entry (listings and matching).
void imagerecord(const unsigned char* entry, unsigned char* record);
// The 16 name bytes of an entry: name, padded with 0xA0.
void setentryname(unsigned char* entry, const unsigned char* name);
// The drive's clock into the entry's time stamp, where GEOS and the later drives keep it:
// year modulo 100, month, day, hour (0-23), minute at 0x19-0x1D. Over the bytes a '@' SAVE uses
// while it runs, so it is written when the file is closed.
void stampentry(unsigned char* entry);
// The entry's time stamp; not known when it has none (no month or day, or one no calendar has).
datestamp entrystamp(const unsigned char* entry);
// The type pattern that matches every entry.
extern const unsigned char anyentrytype[];
// One more quoted name in a rename's or copy's log list: the image's path and the entry's (or
// the client's) name.
void imagelogsource(movelog& log, const char* path, const unsigned char* name);
// True when the entry is in use (not scratched) and its name and type match.
bool entrymatches(const unsigned char* entry, const unsigned char* name, const unsigned char* type);

// The sectors a walk has been to, by sector index: no chain is followed into a loop.
using visitedset = std::bitset<maxsectors>;

// Every sector of a file's chain from start, in order, into chain (at most maxsectors);
// false when a link leaves the disk, a sector comes twice or cannot be read. blocks gets the
// count either way.
bool followchain(const diskimage& d, sectorref start, sectorref* chain, unsigned& blocks);

// --- channels carrying a file inside an image ------------------------------------------------

// Bind the channel to the image file of the entry, whose first sector is start, for reading.
void imagebindread(int channel, diskimage& d, sectorref start, const dirslot& entry);
// Bind the channel to a new entry for writing: path is the image's resolved path as imageopen
// takes it, entry the new unclosed entry, whose first sector (allocated, written empty) is
// first; old is the entry a '@' SAVE replaces (nullptr: none). False, with the error channel
// set, when the image cannot be told apart from another file (nothing is bound then).
bool imagebindwrite(int channel, diskimage& d, const char* path, const dirslot& entry, sectorref first,
                    const dirslot* old);
// True when a channel writes into the image open as d (the same host file, whatever its name
// now); given a slot, only when that slot is the writing channel's own entry or the entry its
// '@' SAVE replaces. A request that would change such an entry, or the whole disk, answers 60.
bool writeopenon(const diskimage& d, const dirslot* slot);
// True when a channel has the file of the slot open in the image d, to read or to write: no
// command changes it meanwhile, as a drive changes no open file.
bool fileopenon(const diskimage& d, const dirslot& slot);
// Close every channel open in the image d (a SAVE completed first), and no other: N does it
// before the disk is formatted.
void imagechannelsclose(const diskimage& d);
// Up to want bytes of the file into out. status as the read request answers it.
std::size_t imageread(int channel, unsigned char* out, std::size_t want, unsigned char& status);
// Append a block; false when it is refused (error channel set, nothing of it written).
bool imagewrite(int channel, const unsigned char* data, std::size_t length);
// Close the channel's image file: a written file is completed and its entry closed, unless its
// last block was refused (then the new file goes, and a replaced one stays), or the image is
// no longer the one at its name (then nothing is written, and the error channel says 29).
void imagechannelclose(int channel);

// --- relative files inside an image (relstorage.cpp) ------------------------------------------

// True when a relative-file channel is open in the image d; given a slot, only when that slot
// is its entry.
bool relopenon(const diskimage& d, const dirslot* slot);
// Close every relative-file channel open in the image d (N does it before it formats).
void relchannelsclose(const diskimage& d);

template <class Visit>
bool walkimage(const diskimage& d, Visit&& visit, sectorref* last)
{
    const imagekind& kind = *d.kind;
    const unsigned limit = sectorsof(kind, kind.directory.track);
    std::bitset<maxtracksectors> seen;
    sectordata sector;
    sectorref at = kind.directory;
    for (unsigned n = 0; n < limit; ++n) {
        // Directory sectors come only from the directory track; any other link ends it.
        if (at.track != kind.directory.track || at.sector >= limit || seen[at.sector])
            break;
        seen[at.sector] = true;
        if (!getsector(d, at.track, at.sector, sector.data()))
            return false;
        if (last)
            *last = at;
        for (unsigned i = 0; i < entriespersector; ++i) {
            dirslot slot{at, i, sector.data() + i * entrysize};
            if (visit(slot, sector))
                return true;
        }
        if (sector[0] == 0)
            break;
        at = {sector[0], sector[1]};
    }
    return true;
}
