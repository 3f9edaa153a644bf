// The side sectors of a relative file inside a disk image: checked whole at open, then read one
// at a time to find a record's data sector.
#include "drive/image/sidesectors.h"

#include <algorithm>
#include <cstring>

#include "state/channels.h"
#include "state/status.h"

namespace {

bool damaged()
{
    seterror(dos::illegaltracksector, 0);
    return false;
}

// A sector a file's data or side sectors may stand on: on the disk, off the reserved tracks.
bool filesector(const imagekind& kind, sectorref at)
{
    return sectorindex(kind, at.track, at.sector) >= 0 && !reservedtrack(kind, at.track);
}

bool same(sectorref a, sectorref b) { return a.track == b.track && a.sector == b.sector; }

// The data sectors a side sector lists: 120, or in the last one as its end byte tells.
bool listed(const unsigned char* side, unsigned& count)
{
    if (side[0] != 0) {
        count = perside;
        return true;
    }
    unsigned end = side[1];
    if (end < s_data + 1 || end > sectorsize - 1 || (end - s_data) % 2 == 0)
        return false;
    count = static_cast<unsigned>((end + 1 - s_data) / 2);
    return true;
}

sectorref refat(const unsigned char* bytes, std::size_t at) { return {bytes[at], bytes[at + 1]}; }

} // namespace

unsigned mostdatasectors(const imagekind& kind)
{
    return static_cast<unsigned>(std::min({std::size_t{sidesingroup} * perside * kind.relgroups, maxsectors}));
}

unsigned sidesfor(unsigned datasectors) { return (datasectors + perside - 1) / perside; }

unsigned blocksof(const imagekind& kind, unsigned datasectors)
{
    return datasectors + sidesfor(datasectors) + (kind.relgroups > 1 ? 1 : 0);
}

bool readindex(const diskimage& d, sectorref first, sectorref side, unsigned recordlength, relindex& x)
{
    const imagekind& kind = *d.kind;
    static sectorref chain[maxsectors];
    static std::array<sectordata, maxsides> sides;
    x = relindex{};
    x.recordlength = recordlength;
    x.hassuper = kind.relgroups > 1;
    unsigned blocks = 0;
    if (!followchain(d, first, chain, blocks))
        return damaged();
    visitedset mine;
    for (unsigned i = 0; i < blocks; ++i) {
        if (reservedtrack(kind, chain[i].track))
            return damaged();
        mine[static_cast<std::size_t>(sectorindex(kind, chain[i].track, chain[i].sector))] = true;
    }
    x.data = mine;
    sectordata sector;
    if (!getsector(d, chain[blocks - 1].track, chain[blocks - 1].sector, sector.data()))
        return false;
    x.datasectors = blocks;
    x.last = chain[blocks - 1];
    x.lastfill = std::max<unsigned>(sector[1], 1) - 1;

    // Takes a side sector's place, never one of the chain's nor one twice.
    auto take = [&](sectorref at) {
        if (!filesector(kind, at))
            return false;
        auto index = static_cast<std::size_t>(sectorindex(kind, at.track, at.sector));
        if (mine[index])
            return false;
        mine[index] = true;
        return true;
    };
    sectorref at = side;
    sectordata super{};
    if (x.hassuper) {
        if (!take(at))
            return damaged();
        if (!getsector(d, at.track, at.sector, super.data()))
            return false;
        if (super[super_mark] != supermark)
            return damaged();
        x.super = at;
        at = refat(super.data(), 0);
    }
    unsigned count = 0, total = 0;
    for (unsigned k = 0;; ++k) {
        if (k == maxsides || k == sidesingroup * kind.relgroups || !take(at))
            return damaged();
        if (!getsector(d, at.track, at.sector, sides[k].data()))
            return false;
        const unsigned char* s = sides[k].data();
        if (s[s_number] != k % sidesingroup || s[s_length] != recordlength || !listed(s, count))
            return damaged();
        x.sides[k] = at;
        x.sidecount = k + 1;
        total += count;
        for (unsigned j = 0; j < count; ++j) {
            unsigned n = k * perside + j;
            sectorref data = refat(s, s_data + 2 * j);
            // The chain's sectors in order; past its end, sectors a cut-off extension had taken.
            if (n < blocks ? !same(data, chain[n]) : !filesector(kind, data))
                return damaged();
        }
        if (s[0] == 0)
            break;
        at = refat(s, 0);
    }
    if (total < blocks)
        return damaged();
    // Each side sector lists its group; the super side sector lists each group's first.
    for (unsigned k = 0; k < x.sidecount; ++k)
        for (unsigned j = 0; j < sidesingroup; ++j) {
            unsigned member = k / sidesingroup * sidesingroup + j;
            sectorref want = member < x.sidecount ? x.sides[member] : sectorref{0, 0};
            sectorref got = refat(sides[k].data(), s_group + 2 * j);
            if (member < x.sidecount ? !same(got, want) : got.track != 0)
                return damaged();
        }
    for (unsigned g = 0; x.hassuper && g * sidesingroup < x.sidecount; ++g)
        if (!same(refat(super.data(), super_groups + 2 * g), x.sides[g * sidesingroup]))
            return damaged();
    // Side sectors past what the chain needs are what a cut-off extension left: the next one
    // links past them.
    x.residue = total > blocks || x.sidecount > sidesfor(blocks);
    x.sidecount = sidesfor(blocks);
    return true;
}

bool datasectorat(const diskimage& d, const relindex& x, unsigned n, sidecache& cache, sectorref& out)
{
    const imagekind& kind = *d.kind;
    unsigned k = n / perside, count = 0;
    if (n >= x.datasectors || k >= x.sidecount)
        return damaged();
    if (cache.number != static_cast<int>(k)) {
        cache.number = -1;
        if (!getsector(d, x.sides[k].track, x.sides[k].sector, cache.bytes.data()))
            return false;
        cache.number = static_cast<int>(k);
    }
    const unsigned char* s = cache.bytes.data();
    if (s[s_number] != k % sidesingroup || s[s_length] != x.recordlength || !listed(s, count) ||
        n % perside >= count)
        return damaged();
    out = refat(s, s_data + 2 * (n % perside));
    // Changed on the host since the open, a side sector may name another file's sector.
    if (!filesector(kind, out) || !x.data[static_cast<std::size_t>(sectorindex(kind, out.track, out.sector))] ||
        (x.hassuper && same(out, x.super)))
        return damaged();
    for (unsigned i = 0; i < x.sidecount; ++i)
        if (same(out, x.sides[i]))
            return damaged();
    return true;
}

void setside(const relindex& x, unsigned k, unsigned datasectors, unsigned char* side)
{
    unsigned entries = std::min(perside, datasectors - k * perside);
    if (k + 1 < x.sidecount) {
        side[0] = x.sides[k + 1].track, side[1] = x.sides[k + 1].sector;
    } else {
        side[0] = 0, side[1] = static_cast<unsigned char>(s_data + 2 * entries - 1);
    }
    side[s_number] = static_cast<unsigned char>(k % sidesingroup);
    side[s_length] = static_cast<unsigned char>(x.recordlength);
    for (unsigned j = 0; j < sidesingroup; ++j) {
        unsigned member = k / sidesingroup * sidesingroup + j;
        sectorref ref = member < x.sidecount ? x.sides[member] : sectorref{0, 0};
        side[s_group + 2 * j] = ref.track, side[s_group + 2 * j + 1] = ref.sector;
    }
    std::memset(side + s_data + 2 * entries, 0, sectorsize - s_data - 2 * entries);
}

void setsuper(const relindex& x, unsigned char* super)
{
    std::memset(super, 0, sectorsize);
    super[0] = x.sides[0].track, super[1] = x.sides[0].sector;
    super[super_mark] = supermark;
    for (unsigned g = 0; g * sidesingroup < x.sidecount; ++g) {
        super[super_groups + 2 * g] = x.sides[g * sidesingroup].track;
        super[super_groups + 2 * g + 1] = x.sides[g * sidesingroup].sector;
    }
}
