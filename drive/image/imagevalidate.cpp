// V inside a disk image, as a 1541 validates: the sectors in use are read from the disk itself
// (header, BAM, the directory chain and the chains of the closed files), unclosed entries go,
// and the BAM is written anew from what is in use. Everything is read and checked before the
// first write, so a damaged disk is left exactly as it was; the writes then go in an order
// that a cut at any of them leaves sound: the unclosed entries first (their sectors are then
// allocated and unused, never free and used), the BAM last.
#include <array>
#include <cstring>

#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "drive/image/sidesectors.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

constexpr unsigned char kindrel = 4;
constexpr std::size_t maxslots = maxtracksectors * entriespersector; // a whole directory track

struct slotref {
    sectorref where;
    unsigned index;
};

// What the reading found: the sectors in use and the unclosed entries.
struct survey {
    visitedset used;
    std::array<slotref, maxslots> unclosed;
    unsigned unclosedcount = 0;
    // Relative files whose side sectors list past their chain, or whose block count is not
    // their sectors': what an extension cut off leaves, put right before the BAM is written.
    std::array<slotref, maxslots> relatives; // their side sectors are read again to mend them
    unsigned relativecount = 0;
    std::array<unsigned char, maxsectors> errors; // the error bytes, when the image has them
};

// Take one sector for the disk; false, with the status set, when it cannot be: a sector the
// disk lacks, one already in use (a loop, or a chain into another file), one marked bad, or
// one on the wrong side of the reserved tracks (reserved: a directory sector, which stands
// on one; else a file's, which never does). from is the track whose link led here, for the
// status line.
bool take(const diskimage& d, survey& s, sectorref at, unsigned from, bool reserved)
{
    const imagekind& kind = *d.kind;
    long index = sectorindex(kind, at.track, at.sector);
    if (index < 0 || reservedtrack(kind, at.track) != reserved || s.used[static_cast<std::size_t>(index)]) {
        seterror(dos::direrror, static_cast<int>(from));
        return false;
    }
    if (d.errorbytes && badsector(s.errors[static_cast<std::size_t>(index)])) {
        seterror(dos::readerror, 0); // a drive fails to read it, and its validation stops there
        return false;
    }
    s.used[static_cast<std::size_t>(index)] = true;
    return true;
}

// Every sector of one chain, from start (linked from a sector on track from).
bool takechain(const diskimage& d, survey& s, sectorref start, unsigned from)
{
    static std::array<unsigned char, maxtracksectors * sectorsize> track;
    unsigned loaded = 0;
    for (sectorref at = start;;) {
        if (!take(d, s, at, from, false))
            return false;
        if (loaded != at.track) {
            if (!gettrack(d, at.track, track.data()))
                return false;
            loaded = at.track;
        }
        const unsigned char* sector = track.data() + at.sector * sectorsize;
        if (sector[0] == 0)
            return true;
        from = at.track;
        at = {sector[0], sector[1]};
    }
}

// A closed relative file's side sectors (and super side sector), checked against its chain:
// those its chain needs are taken, any past them left to be freed.
bool takeindex(const diskimage& d, survey& s, slotref slot, const unsigned char* e)
{
    relindex x;
    if (!readindex(d, {e[e_start], e[e_start + 1]}, {e[e_side], e[e_side + 1]}, e[e_side + 2], x)) {
        seterror(dos::direrror, slot.where.track);
        return false;
    }
    for (unsigned k = 0; k < x.sidecount; ++k)
        if (!take(d, s, x.sides[k], slot.where.track, false))
            return false;
    if (x.hassuper && !take(d, s, x.super, slot.where.track, false))
        return false;
    unsigned blocks = e[e_blocks] | e[e_blocks + 1] << 8;
    if (x.residue || blocks != blocksof(*d.kind, x.datasectors))
        s.relatives[s.relativecount++] = slot;
    return true;
}

// Put a relative file's side sectors right: those its chain needs, listing it and no more,
// the last first (it ends the side-sector chain there), then the super side sector, then the
// entry's block count. Each write leaves side sectors that list the chain or more.
bool mendindex(const diskimage& d, slotref slot)
{
    sectordata sector, entrysector;
    if (!getsector(d, slot.where.track, slot.where.sector, entrysector.data()))
        return false;
    unsigned char* e = entrysector.data() + slot.index * entrysize;
    relindex x;
    if (!readindex(d, {e[e_start], e[e_start + 1]}, {e[e_side], e[e_side + 1]}, e[e_side + 2], x))
        return false;
    for (unsigned k = x.sidecount; k-- > (x.sidecount - 1) / sidesingroup * sidesingroup;) {
        if (!getsector(d, x.sides[k].track, x.sides[k].sector, sector.data()))
            return false;
        setside(x, k, x.datasectors, sector.data());
        if (!putsector(d, x.sides[k].track, x.sides[k].sector, sector.data()))
            return false;
    }
    if (x.hassuper) {
        setsuper(x, sector.data());
        if (!putsector(d, x.super.track, x.super.sector, sector.data()))
            return false;
    }
    unsigned blocks = blocksof(*d.kind, x.datasectors);
    e[e_blocks] = static_cast<unsigned char>(blocks), e[e_blocks + 1] = static_cast<unsigned char>(blocks >> 8);
    return putsector(d, slot.where.track, slot.where.sector, entrysector.data());
}

// The drive's own sectors: header, BAM, and a reserved track other than the directory's
// whole (the 1571's track 53), as a new disk has them.
void takesystem(const diskimage& d, const bamcopy& bam, survey& s)
{
    const imagekind& kind = *d.kind;
    auto mark = [&](unsigned track, unsigned sector) {
        long index = sectorindex(kind, track, sector);
        if (index >= 0)
            s.used[static_cast<std::size_t>(index)] = true;
    };
    mark(kind.header.track, kind.header.sector);
    for (unsigned i = 0; i < bam.count; ++i)
        mark(bam.at[i].track, bam.at[i].sector);
    for (auto r : kind.reserved)
        for (unsigned sector = 0; r && r != kind.directory.track && sector < sectorsof(kind, r); ++sector)
            mark(r, sector);
}

// The directory chain and every closed file's chains (a relative file's side sectors too);
// the unclosed entries noted. False, with the status set, on damage or a failed read.
bool surveydisk(const diskimage& d, survey& s)
{
    const imagekind& kind = *d.kind;
    sectordata sector;
    sectorref at = kind.directory;
    for (;;) {
        if (at.track != kind.directory.track) { // directory sectors come only from its track
            seterror(dos::direrror, kind.directory.track);
            return false;
        }
        if (!take(d, s, at, kind.directory.track, true) || !getsector(d, at.track, at.sector, sector.data()))
            return false;
        for (unsigned i = 0; i < entriespersector; ++i) {
            const unsigned char* e = sector.data() + i * entrysize;
            if (e[e_type] == 0x00)
                continue;
            if (!(e[e_type] & t_closed)) {
                if (s.unclosedcount < s.unclosed.size())
                    s.unclosed[s.unclosedcount++] = {at, i};
                continue;
            }
            if (!takechain(d, s, {e[e_start], e[e_start + 1]}, at.track))
                return false;
            if ((e[e_type] & t_kindmask) == kindrel && !takeindex(d, s, {at, i}, e))
                return false;
        }
        if (sector[0] == 0)
            return true;
        at = {sector[0], sector[1]};
    }
}

} // namespace

void imagevalidate(const char* path)
{
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam))
        return;
    // An open SAVE's sectors belong to no closed file yet: they would be freed under it.
    if (writeopenon(d, nullptr)) {
        imageclose(d);
        seterror(dos::writefileopen, 0);
        return;
    }
    const imagekind& kind = *d.kind;
    static survey s;
    s.used.reset();
    s.unclosedcount = 0;
    s.relativecount = 0;
    if (d.errorbytes && !readerrorbytes(d, s.errors.data())) {
        imageclose(d);
        return;
    }
    takesystem(d, bam, s);
    if (!surveydisk(d, s)) {
        imageclose(d);
        return;
    }

    // A reserved track other than the directory's keeps its BAM as it stands: nothing of a
    // file goes there, and its bits stand apart from their counts on the 1571 (a needless
    // change there would be two sector writes that a cut can come between).
    bamcopy rebuilt = bam;
    for (const auto& run : kind.bam)
        for (unsigned t = run.first; run.first && t <= run.last; ++t) {
            if (reservedtrack(kind, t) && t != kind.directory.track)
                continue;
            marktrackused(kind, rebuilt, t);
            for (unsigned sector = 0; sector < sectorsof(kind, t); ++sector)
                if (!s.used[static_cast<std::size_t>(sectorindex(kind, t, sector))])
                    marksector(kind, rebuilt, t, sector, true);
        }

    bool ok = true;
    for (unsigned i = 0; ok && i < s.unclosedcount; ++i) {
        sectordata sector;
        const slotref& slot = s.unclosed[i];
        ok = getsector(d, slot.where.track, slot.where.sector, sector.data());
        sector[slot.index * entrysize + e_type] = 0x00;
        ok = ok && putsector(d, slot.where.track, slot.where.sector, sector.data());
    }
    for (unsigned i = 0; ok && i < s.relativecount; ++i)
        ok = mendindex(d, s.relatives[i]);
    // Only the BAM sectors that change are written: a sound disk is not written at all. A BAM in
    // two sectors goes in whole or stays as it was, so that its counts and bitmaps agree.
    for (unsigned i = 0; ok && i < bam.count; ++i) {
        if (rebuilt.sectors[i] == bam.sectors[i])
            continue;
        ok = putsector(d, bam.at[i].track, bam.at[i].sector, rebuilt.sectors[i].data());
        for (unsigned j = 0; !ok && j < i; ++j)
            if (rebuilt.sectors[j] != bam.sectors[j])
                putsector(d, bam.at[j].track, bam.at[j].sector, bam.sectors[j].data());
    }
    if (ok)
        seterror(dos::ok, 0);
    imageclose(d);
}
