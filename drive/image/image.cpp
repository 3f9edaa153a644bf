// Disk images: the image file, its sectors, its BAM and allocation, its directory entries.
#include "drive/image/image.h"

#include "drive/archive/decoders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/clock.h"
#include "platform/fileid.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

std::uint64_t writesmade = 0;


// The BAM run that holds a track, or nullptr.
const bamrun* runof(const imagekind& kind, unsigned track)
{
    // A run with first 0 is an unused slot of the table and is skipped; last belongs to the run.
    for (const auto& run : kind.bam)
        if (run.first && track >= run.first && track <= run.last)
            return &run;
    return nullptr;
}

// Finds a BAM sector in the copy in memory. It never reads the image, so readbam must have run;
// nullptr means the copy lacks that sector.
unsigned char* bamsector(bamcopy& bam, sectorref at)
{
    for (unsigned i = 0; i < bam.count; ++i)
        if (bam.at[i].track == at.track && bam.at[i].sector == at.sector)
            return bam.sectors[i].data();
    return nullptr;
}

// The cast shares the search above; the result is const again, and nothing is written through it.
const unsigned char* bamsector(const bamcopy& bam, sectorref at)
{
    return bamsector(const_cast<bamcopy&>(bam), at);
}

// The byte and bit of a sector in its track's bitmap; nullptr when the track has none.
const unsigned char* mapbyte(const imagekind& kind, const bamcopy& bam, unsigned track, unsigned sector)
{
    const bamrun* run = runof(kind, track);
    // Keeps a high sector number from reaching into the bytes of the next track's entry.
    if (!run || sector / 8 >= run->mapbytes)
        return nullptr;
    const unsigned char* map = bamsector(bam, run->mapsector);
    // For sector 10 of the run's second track this is mapat + mapstride + 1, as 10 / 8 is 1; the
    // bit within that byte is 10 % 8 = 2.
    return map ? map + run->mapat + (track - run->first) * run->mapstride + sector / 8 : nullptr;
}

// The count of free sectors has its own place, stride and sector, since a kind may keep it apart
// from the bitmap. nullptr when no run covers the track or its sector is not in the copy.
const unsigned char* countbyte(const imagekind& kind, const bamcopy& bam, unsigned track)
{
    const bamrun* run = runof(kind, track);
    if (!run)
        return nullptr;
    const unsigned char* counts = bamsector(bam, run->countsector);
    return counts ? counts + run->countat + (track - run->first) * run->countstride : nullptr;
}

// The lowest free sector of a track at or above from, wrapping round to 0.
bool freeon(const imagekind& kind, const bamcopy& bam, unsigned track, unsigned from, sectorref& out)
{
    unsigned n = sectorsof(kind, track);
    // A track whose count says full is full, as a drive takes it, whatever the bitmap says.
    if (reservedtrack(kind, track) || n == 0 || trackfree(kind, bam, track) == 0)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        // With 21 sectors and from 19 the order is 19, 20, 0, 1 and on to 18.
        unsigned s = (from + i) % n;
        if (sectorfree(kind, bam, track, s)) {
            out = {static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(s)};
            return true;
        }
    }
    return false;
}

// Turns a track and sector into a place in the file, or -1 when the image has no such sector. On a
// D64, track 18 sector 0 has index 357 and so starts at byte 91392.
long long byteoffset(const imagekind& kind, unsigned track, unsigned sector)
{
    long index = sectorindex(kind, track, sector);
    return index < 0 ? -1 : static_cast<long long>(index) * static_cast<long long>(sectorsize);
}

// A sector written anew is a good sector from then on; the other error bytes stay as they are.
bool markgood(const diskimage& d, unsigned track, unsigned sector)
{
    long long at = static_cast<long long>(totalsectors(*d.kind)) * static_cast<long long>(sectorsize) +
                   sectorindex(*d.kind, track, sector);
    unsigned char error = 0;
    long got = storageread(d.s, &error, 1, at);
    if (got == 1 && !badsector(error))
        return true;
    static const unsigned char good = 0x01;
    long put = got == 1 ? imagewrite(d, &good, 1, at) : got;
    if (put == 1)
        return true;
    if (put >= 0)
        errno = ENOSPC;
    errtochannel15(1);
    return false;
}

} // namespace

bool imageopen(const char* path, bool write, diskimage& d)
{
    char hostpath[hostpathsize];
    std::size_t length = std::strlen(path);
    if (length < 2 || length > sizeof hostpath) {
        seterror(dos::notfound, 0);
        return false;
    }
    std::memcpy(hostpath, path, length - 1); // without its closing '/'
    hostpath[length - 1] = 0;
    if (!storageopen(hostpath, write, d.s))
        return false;
    const char* slash = std::strrchr(hostpath, '/');
    char name[hostnamesize];
    judgedname(slash ? slash + 1 : hostpath, name); // "disk.d64.gz" holds a D64
    long long size = storagesize(d.s);
    d.kind = kindof(name, size);
    if (!d.kind || !d.kind->tracks) { // changed on the host since the path was resolved
        imageclose(d);
        seterror(dos::notfound, 0);
        return false;
    }
    d.errorbytes = size == d.kind->sizes[1];
    if (d.kind + 1 < imagekinds.data() + imagekinds.size() && d.kind[1].extension) {
        sectordata counts;
        if (!getsector(d, d.kind->header.track, d.kind->header.sector, counts.data())) {
            imageclose(d);
            return false;
        }
        d.kind = refinekind(d.kind, counts.data());
    }
    return true;
}

void imageclose(diskimage& d)
{
    storageclose(d.s);
}

bool getsector(const diskimage& d, unsigned track, unsigned sector, unsigned char* out)
{
    long long at = byteoffset(*d.kind, track, sector);
    if (at < 0) {
        seterror(dos::readerror, 0);
        return false;
    }
    long got = storageread(d.s, out, sectorsize, at);
    if (got < 0) {
        errtochannel15(1);
        return false;
    }
    if (got != static_cast<long>(sectorsize)) {
        seterror(dos::readerror, 0);
        return false;
    }
    return true;
}

bool readerrorbytes(const diskimage& d, unsigned char* out)
{
    const unsigned total = totalsectors(*d.kind);
    return storagereadall(d.s, out, total, static_cast<long long>(total) * static_cast<long long>(sectorsize));
}

bool gettrack(const diskimage& d, unsigned track, unsigned char* out)
{
    long long at = byteoffset(*d.kind, track, 0);
    if (at < 0) {
        seterror(dos::readerror, 0);
        return false;
    }
    long want = static_cast<long>(sectorsof(*d.kind, track) * sectorsize);
    long got = storageread(d.s, out, static_cast<std::size_t>(want), at);
    if (got < 0) {
        errtochannel15(1);
        return false;
    }
    if (got != want) {
        seterror(dos::readerror, 0);
        return false;
    }
    return true;
}

bool putsector(const diskimage& d, unsigned track, unsigned sector, const unsigned char* data)
{
    long long at = byteoffset(*d.kind, track, sector);
    if (at < 0) {
        seterror(dos::readerror, 0);
        return false;
    }
    // The bytes it held, to put back if the host takes the new ones only in part: a sector half
    // new (its link new, its data old) would be worse than either.
    sectordata old;
    bool known = storageread(d.s, old.data(), sectorsize, at) == static_cast<long>(sectorsize);
    return putsector(d, track, sector, data, known ? old.data() : nullptr);
}

bool putsector(const diskimage& d, unsigned track, unsigned sector, const unsigned char* data,
               const unsigned char* old)
{
    long long at = byteoffset(*d.kind, track, sector);
    if (at < 0) {
        seterror(dos::readerror, 0);
        return false;
    }
    long put = imagewrite(d, data, sectorsize, at);
    if (put == static_cast<long>(sectorsize))
        return !d.errorbytes || markgood(d, track, sector);
    int error = put >= 0 ? ENOSPC : errno; // a short write of a sector in place: the host ran out of room
    if (put > 0 && old)
        imagewrite(d, old, sectorsize, at);
    errno = error;
    errtochannel15(1);
    return false;
}

long imagewrite(const diskimage& d, const void* data, std::size_t count, long long at)
{
    ++writesmade;
    return storagewrite(d.s, data, count, at);
}

std::uint64_t imagewrites() { return writesmade; }

// Loads each sector that holds counts or bitmaps into bam, where the allocation and marking
// functions work on it. Changes stay in memory until writebam.
bool readbam(const diskimage& d, bamcopy& bam)
{
    bam.count = 0;
    for (const auto& run : d.kind->bam) {
        if (!run.first)
            continue;
        for (sectorref at : {run.countsector, run.mapsector}) {
            // Counts and bitmaps often share a sector. A second copy of it would miss the changes
            // made in the first and undo them when written back.
            if (bamsector(bam, at))
                continue;
            if (bam.count == bam.sectors.size() || !getsector(d, at.track, at.sector, bam.sectors[bam.count].data()))
                return false;
            // Counted after the read has succeeded, so at[i] always names the sector held in
            // sectors[i].
            bam.at[bam.count++] = at;
        }
    }
    return true;
}

bool writebam(const diskimage& d, const bamcopy& bam)
{
    // A BAM in two sectors (a D71's second side keeps its counts in one, its bitmaps in the
    // other) is written whole or not at all: the sectors written before a refused one get their
    // old bytes back, so that counts and bitmaps never disagree.
    sectordata first;
    if (bam.count > 1 && !getsector(d, bam.at[0].track, bam.at[0].sector, first.data()))
        return false;
    for (unsigned i = 0; i < bam.count; ++i) {
        if (putsector(d, bam.at[i].track, bam.at[i].sector, bam.sectors[i].data()))
            continue;
        if (i > 0) {
            int error = errno;
            imagewrite(d, first.data(), sectorsize, byteoffset(*d.kind, bam.at[0].track, bam.at[0].sector));
            errno = error;
        }
        return false;
    }
    return true;
}

bool writebam(const diskimage& d, const bamcopy& bam, const bamcopy& before)
{
    // Only the sectors that changed; the rest as writebam above, with the old bytes known.
    unsigned changed[2], count = 0;
    for (unsigned i = 0; i < bam.count; ++i)
        if (bam.sectors[i] != before.sectors[i])
            changed[count++] = i;
    for (unsigned k = 0; k < count; ++k) {
        unsigned i = changed[k];
        if (putsector(d, bam.at[i].track, bam.at[i].sector, bam.sectors[i].data(), before.sectors[i].data()))
            continue;
        if (k > 0) {
            int error = errno;
            unsigned first = changed[0];
            imagewrite(d, before.sectors[first].data(), sectorsize,
                       byteoffset(*d.kind, bam.at[first].track, bam.at[first].sector));
            errno = error;
        }
        return false;
    }
    return true;
}

bool sectorfree(const imagekind& kind, const bamcopy& bam, unsigned track, unsigned sector)
{
    if (sector >= sectorsof(kind, track))
        return false;
    const unsigned char* byte = mapbyte(kind, bam, track, sector);
    // A set bit means free. A track without a bitmap has no free sectors.
    return byte && (*byte >> (sector % 8) & 1);
}

// Changes the bitmap and the free count together, in memory. The const_casts are sound because bam
// itself is not const here.
void marksector(const imagekind& kind, bamcopy& bam, unsigned track, unsigned sector, bool free)
{
    // A sector already in the wanted state is left alone, or marking it twice would move the count
    // twice.
    if (sector >= sectorsof(kind, track) || sectorfree(kind, bam, track, sector) == free)
        return;
    auto* byte = const_cast<unsigned char*>(mapbyte(kind, bam, track, sector));
    auto* count = const_cast<unsigned char*>(countbyte(kind, bam, track));
    if (!byte || !count)
        return;
    auto bit = static_cast<unsigned char>(1u << (sector % 8));
    *byte = static_cast<unsigned char>(free ? *byte | bit : *byte & ~bit);
    // A count that disagrees with its bitmap (a damaged BAM) never wraps round.
    if (free ? *count < sectorsof(kind, track) : *count > 0)
        *count = static_cast<unsigned char>(free ? *count + 1 : *count - 1);
}

// Empties the bitmap and the count of a whole track, so that freeon and sectorfree find nothing
// there.
void marktrackused(const imagekind& kind, bamcopy& bam, unsigned track)
{
    auto* map = const_cast<unsigned char*>(mapbyte(kind, bam, track, 0));
    auto* count = const_cast<unsigned char*>(countbyte(kind, bam, track));
    if (!map || !count)
        return;
    std::memset(map, 0, runof(kind, track)->mapbytes);
    *count = 0;
}

// Takes the stored count and does not add up bits, so the two can differ on a damaged BAM. A track
// without a count gives 0.
unsigned trackfree(const imagekind& kind, const bamcopy& bam, unsigned track)
{
    const unsigned char* count = countbyte(kind, bam, track);
    return count ? *count : 0;
}

// Leaves out the reserved tracks, as freeon never hands out their sectors.
unsigned freeblocks(const imagekind& kind, const bamcopy& bam)
{
    unsigned total = 0;
    for (unsigned t = 1; t <= kind.tracks; ++t)
        if (!reservedtrack(kind, t))
            total += trackfree(kind, bam, t);
    return total;
}

// Tells whether the version byte in the header forbids writing: it must be the kind's own or 0x00.
// An unreadable header counts as protected, so nothing is written to such an image.
bool softprotected(const diskimage& d, const bamcopy& bam)
{
    sectordata header;
    // Where the header is also a BAM sector it is in memory already, which saves a read.
    const unsigned char* h = bamsector(bam, d.kind->header);
    if (!h) {
        if (!getsector(d, d.kind->header.track, d.kind->header.sector, header.data()))
            return true;
        h = header.data();
    }
    unsigned char version = h[d.kind->versionat];
    return version != d.kind->version && version != 0x00;
}

// The way in for a change to an image: open, load the BAM, then check the version, which may look
// into the loaded BAM. On true the caller must close d; on false it is closed already.
bool openforwriting(const char* path, diskimage& d, bamcopy& bam)
{
    if (!imageopen(path, true, d))
        return false;
    if (!readbam(d, bam)) {
        imageclose(d);
        return false;
    }
    if (softprotected(d, bam)) {
        imageclose(d);
        seterror(dos::writeprotect, 0);
        return false;
    }
    return true;
}

// Picks the first sector of a file as near to the directory track as it can: with that at 18 it
// tries 17, 19, 16, 20 and so on. It does not mark the sector; the caller has to do that with
// marksector.
bool allocfirst(const imagekind& kind, const bamcopy& bam, sectorref& out)
{
    unsigned middle = kind.directory.track;
    for (unsigned distance = 1; distance <= kind.tracks; ++distance) {
        // distance < middle stops before track 0 and keeps the unsigned subtraction from wrapping.
        if (distance < middle && freeon(kind, bam, middle - distance, 0, out))
            return true;
        if (middle + distance <= kind.tracks && freeon(kind, bam, middle + distance, 0, out))
            return true;
    }
    return false;
}

bool allocnext(const imagekind& kind, const bamcopy& bam, sectorref from, sectorref& out)
{
    unsigned n = sectorsof(kind, from.track);
    // Steps ahead by the interleave. With 21 sectors and an interleave of 10, sector 17 gives 27,
    // wraps to 6 and drops to 5, while sector 11 gives 21 and wraps to 0, which stays 0.
    unsigned next = from.sector + kind.fileinterleave;
    if (next >= n) {
        next -= n;
        if (next > 0)
            --next;
    }
    if (freeon(kind, bam, from.track, next, out))
        return true;
    // The track is full: on away from the directory track, then the other half from its middle.
    unsigned middle = kind.directory.track;
    if (from.track < middle) {
        // The decrement comes after the test, so from track 17 this visits 16 down to 1 and never
        // 0.
        for (unsigned t = from.track; t-- > 1;)
            if (freeon(kind, bam, t, 0, out))
                return true;
        for (unsigned t = middle + 1; t <= kind.tracks; ++t)
            if (freeon(kind, bam, t, 0, out))
                return true;
    } else {
        for (unsigned t = from.track + 1; t <= kind.tracks; ++t)
            if (freeon(kind, bam, t, 0, out))
                return true;
        for (unsigned t = middle - 1; t >= 1; --t)
            if (freeon(kind, bam, t, 0, out))
                return true;
    }
    // Whatever is left anywhere (tracks nearer the middle than where the file stands).
    return allocfirst(kind, bam, out);
}

// Finds room for another directory sector, which must lie on the directory track; false means that
// track is full. It asks sectorfree directly, so neither a reservation nor a count of 0 stands in
// the way as in freeon.
bool allocdirectory(const imagekind& kind, const bamcopy& bam, sectorref last, sectorref& out)
{
    unsigned track = kind.directory.track;
    unsigned n = sectorsof(kind, track);
    if (n == 0)
        return false;
    for (unsigned i = 0; i < n; ++i) {
        // With 19 sectors, an interleave of 3 and last at 1, this tries 4, 5 and on to 18, then 0
        // to 3.
        unsigned s = (last.sector + kind.dirinterleave + i) % n;
        if (sectorfree(kind, bam, track, s)) {
            out = {static_cast<std::uint8_t>(track), static_cast<std::uint8_t>(s)};
            return true;
        }
    }
    return false;
}

namespace {

// The index is the kind in an entry's type byte, so the order must stay. Callers copy three bytes
// of a name, so each needs three characters.
constexpr const char* typenames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};

} // namespace

// The name ends at the first 0xA0 or after 16 bytes; what stands behind a 0xA0 is dropped. The
// 17th byte is for the 0.
void entryname(const unsigned char* entry, unsigned char (&name)[17])
{
    std::size_t n = 0;
    while (n < 16 && entry[e_name + n] != 0xA0) {
        name[n] = entry[e_name + n];
        ++n;
    }
    name[n] = 0;
}

const char* entrytype(const unsigned char* entry)
{
    unsigned kind = entry[e_type] & t_kindmask;
    // Kinds past the table get a name of three characters too, which the copies in imagerecord and
    // entrymatches need.
    return kind < std::size(typenames) ? typenames[kind] : "???";
}

// Turns a directory entry into the record form of a host directory's listing. The memset comes
// first, since the 0 bytes behind name and type are not written again.
void imagerecord(const unsigned char* entry, unsigned char* record)
{
    std::memset(record, 0, recordsize);
    unsigned char name[17];
    entryname(entry, name);
    for (std::size_t i = 0; name[i]; ++i)
        record[nameat + i] = name[i];
    // The block count is stored low byte first: 0x0A 0x01 is 266 blocks, listed as 266 * 256 =
    // 68096 bytes. The size is thus in whole blocks, not the file's exact length.
    unsigned blocks = entry[e_blocks] | entry[e_blocks + 1] << 8;
    std::uint32_t size = blocks * 256u;
    for (int i = 0; i < 4; ++i)
        record[sizeat + i] = static_cast<unsigned char>(size >> (8 * i));
    unsigned char type = entry[e_type];
    bool del = (type & t_kindmask) == 0;
    // A locked file loses the write attribute, and a DEL entry is not marked as a file.
    record[attributeat] = static_cast<unsigned char>((type & t_closed ? attrclosed : 0) | attrpresent | attrread |
                                                     (type & t_locked ? 0 : attrwrite) | (del ? 0 : kindfile));
    std::memcpy(record + typeat, entrytype(entry), typelimit);
}

void stampentry(unsigned char* entry)
{
    std::tm now{};
    if (!driveclock(now)) // a clock the host cannot place stamps nothing: no date, not a wrong one
        return;
    const int fields[5] = {now.tm_year % 100, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min};
    for (std::size_t i = 0; i < 5; ++i)
        entry[e_stamp + i] = static_cast<unsigned char>(fields[i]);
}

datestamp entrystamp(const unsigned char* entry)
{
    const unsigned char* s = entry + e_stamp;
    datestamp out{false, s[0], s[1], s[2], s[3], s[4]};
    out.known = out.year < 100 && out.month >= 1 && out.month <= 12 && out.day >= 1 && out.day <= 31 &&
                out.hour < 24 && out.minute < 60;
    return out;
}

bool entrymatches(const unsigned char* entry, const unsigned char* name, const unsigned char* type)
{
    // A type byte of 0x00 is an empty slot. It is turned away first, or a pattern such as * could
    // match whatever name is left in it.
    if (entry[e_type] == 0x00)
        return false;
    unsigned char own[17];
    entryname(entry, own);
    unsigned char owntype[4] = {};
    std::memcpy(owntype, entrytype(entry), 3);
    return matchname(own, name) && matchname(owntype, type);
}

// Lists the sectors of a file in order, following the link in the first two bytes of each. False
// on a link outside the image, a loop or a failed read; blocks then counts the part listed so far.
// chain needs room for maxsectors entries.
bool followchain(const diskimage& d, sectorref start, sectorref* chain, unsigned& blocks)
{
    // Holds the track read last, so neighbours in a chain that share a track cost one read. Being
    // static, it is shared by all calls.
    static std::array<unsigned char, maxtracksectors * sectorsize> track;
    unsigned loaded = 0;
    visitedset visited;
    blocks = 0;
    sectorref at = start;
    for (;;) {
        long index = sectorindex(*d.kind, at.track, at.sector);
        // A sector seen before means the chain loops and would never end; the limit on blocks
        // keeps the writes inside chain.
        if (index < 0 || visited[static_cast<std::size_t>(index)] || blocks >= maxsectors)
            return false;
        visited[static_cast<std::size_t>(index)] = true;
        chain[blocks++] = at;
        if (loaded != at.track) {
            if (!gettrack(d, at.track, track.data()))
                return false;
            loaded = at.track;
        }
        const unsigned char* sector = track.data() + at.sector * sectorsize;
        // Track 0 marks the last sector, where the second byte is no longer part of a link.
        if (sector[0] == 0)
            return true;
        at = {sector[0], sector[1]};
    }
}

const unsigned char anyentrytype[] = "*";

void imagelogsource(movelog& log, const char* path, const unsigned char* name)
{
    if (log.from[0])
        append(log.from, sizeof log.from, ",");
    append(log.from, sizeof log.from, "\"");
    append(log.from, sizeof log.from, path);
    // One byte less than the buffer holds, so that a long name still leaves room for the closing
    // quote.
    appendascii(log.from, sizeof log.from - 1, name);
    append(log.from, sizeof log.from, "\"");
}

// The reverse of entryname: the 0xA0 padding is what ends the name when read back. Characters past
// the 16th are dropped.
void setentryname(unsigned char* entry, const unsigned char* name)
{
    std::memset(entry + e_name, 0xA0, 16);
    for (std::size_t i = 0; i < 16 && name[i]; ++i)
        entry[e_name + i] = name[i];
}

bool noteimage(const diskimage& d, const char* hostpath, char (&absolute)[hostpathsize], fileid& identity,
               long long& size)
{
    size = storagesize(d.s);
    if (!absolutepath(hostpath, absolute, sizeof absolute) || !storageid(d.s, identity) || size < 0) {
        seterror(dos::diskchanged, 0);
        return false;
    }
    return true;
}
