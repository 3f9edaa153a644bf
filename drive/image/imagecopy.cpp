// Copy inside a disk image, for every kind (the geometry comes from the kind's row). A copy
// checks everything and allocates every sector it needs before it writes one, then writes in an
// order that leaves the image sound at every step: the BAM, the new sectors, and last the one
// sector write that adds the closed entry. Until that write nothing of the new file is in the
// directory.
#include <algorithm>
#include <cstring>

#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t databytes = 254; // a sector's bytes after its link
constexpr unsigned char kindrel = 4;

// A file that can be copied byte for byte: closed, and SEQ, PRG or USR (a REL file's records
// need side sectors that a plain copy would not make).
bool copyable(const unsigned char* entry)
{
    unsigned kind = entry[e_type] & t_kindmask;
    return (entry[e_type] & t_closed) && kind >= 1 && kind <= 3;
}

// The data bytes of a chain's sector: 254, or in the last one as its end byte tells.
std::size_t bytesin(const sectordata& sector)
{
    return sector[0] ? databytes : std::max<unsigned>(sector[1], 1) - 1;
}

} // namespace

namespace {

struct copysource {
    sectorref start;
    unsigned char name[17];
    bool found;
};

// The sources of one copy, their chains, the sectors of the new file: static, no allocation
// per request.
copysource found[maxsources];
sectorref chain[maxsectors], fresh[maxsectors];

// What the new file needs, all taken from the BAM copy (nothing written yet): its data sectors
// and, when the directory has no free slot, a directory sector. Sets the status when it fails.
bool plancopy(const diskimage& d, bamcopy& bam, std::size_t count, std::size_t& needed)
{
    const imagekind& kind = *d.kind;
    static std::array<unsigned char, maxsectors> errors;
    if (d.errorbytes && !readerrorbytes(d, errors.data()))
        return false;
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned blocks = 0;
        sectordata last;
        if (!followchain(d, found[i].start, chain, blocks) ||
            !getsector(d, chain[blocks - 1].track, chain[blocks - 1].sector, last.data())) {
            seterror(dos::readerror, 0);
            return false;
        }
        // A source through a sector marked bad cannot be read whole, as on a drive: no copy.
        for (unsigned b = 0; d.errorbytes && b < blocks; ++b)
            if (badsector(errors[static_cast<std::size_t>(sectorindex(kind, chain[b].track, chain[b].sector))])) {
                seterror(dos::readerror, 0);
                return false;
            }
        total += (blocks - 1) * databytes + bytesin(last);
        // A damaged BAM may give a source's sector as free: it is used, and never handed out.
        for (unsigned b = 0; b < blocks; ++b)
            if (!reservedtrack(kind, chain[b].track))
                marksector(kind, bam, chain[b].track, chain[b].sector, false);
    }
    needed = std::max<std::size_t>(1, (total + databytes - 1) / databytes);
    for (std::size_t i = 0; i < needed; ++i) {
        bool got = i < maxsectors &&
                   (i == 0 ? allocfirst(kind, bam, fresh[i]) : allocnext(kind, bam, fresh[i - 1], fresh[i]));
        if (!got) {
            seterror(dos::diskfull, 0);
            return false;
        }
        marksector(kind, bam, fresh[i].track, fresh[i].sector, false);
    }
    return true;
}

// The sources' bytes, in order, into the new sectors with their links.
bool writedata(const diskimage& d, std::size_t count, std::size_t needed)
{
    sectordata out{};
    std::size_t fill = 0, index = 0;
    auto flush = [&](bool more) {
        if (more) {
            out[0] = fresh[index + 1].track, out[1] = fresh[index + 1].sector;
        } else {
            out[0] = 0, out[1] = static_cast<unsigned char>(fill + 1);
        }
        bool ok = putsector(d, fresh[index].track, fresh[index].sector, out.data());
        out.fill(0);
        fill = 0;
        ++index;
        return ok;
    };
    for (std::size_t i = 0; i < count; ++i) {
        unsigned blocks = 0;
        if (!followchain(d, found[i].start, chain, blocks)) {
            seterror(dos::readerror, 0);
            return false;
        }
        for (unsigned b = 0; b < blocks; ++b) {
            sectordata in;
            if (!getsector(d, chain[b].track, chain[b].sector, in.data()))
                return false;
            std::size_t n = bytesin(in), at = 0;
            while (at < n) {
                if (fill == databytes && !flush(true))
                    return false;
                std::size_t take = std::min(n - at, databytes - fill);
                std::memcpy(out.data() + 2 + fill, in.data() + 2 + at, take);
                fill += take;
                at += take;
            }
        }
    }
    return index + 1 == needed && flush(false);
}

} // namespace

bool imagecopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log)
{
    appendascii(log.to, sizeof log.to, newname);
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam)) {
        for (const auto& s : sources)
            imagelogsource(log, path, s.name);
        return true;
    }
    const imagekind& kind = *d.kind;
    const std::size_t count = sources.size();
    for (std::size_t i = 0; i < count; ++i)
        found[i] = copysource{};
    bool taken = false, havefree = false, relative = false;
    unsigned used = 0;
    dirslot freeslot{};
    sectorref last{};
    unsigned char type = 0;
    bool read = walkimage(
        d,
        [&](const dirslot& slot, sectordata&) {
            if (slot.bytes[e_type] == 0x00) {
                if (!havefree)
                    freeslot = slot, havefree = true;
                return false;
            }
            ++used;
            taken = taken || entrymatches(slot.bytes, newname, anyentrytype);
            for (std::size_t i = 0; i < count; ++i) {
                // A relative file is not copied (its records would need side sectors of their
                // own, and two could not be joined): 64, as a drive answers.
                if (!found[i].found && (slot.bytes[e_type] & (t_closed | t_kindmask)) == (t_closed | kindrel) &&
                    entrymatches(slot.bytes, sources[i].name, sources[i].type))
                    relative = true;
                if (!found[i].found && copyable(slot.bytes) &&
                    entrymatches(slot.bytes, sources[i].name, sources[i].type)) {
                    found[i] = {{slot.bytes[e_start], slot.bytes[e_start + 1]}, {}, true};
                    entryname(slot.bytes, found[i].name);
                    if (i == 0)
                        type = slot.bytes[e_type] & t_kindmask;
                }
            }
            return false;
        },
        &last);
    bool all = true;
    for (std::size_t i = 0; i < count && all; ++i) {
        imagelogsource(log, path, found[i].found ? found[i].name : sources[i].name);
        all = found[i].found;
    }
    const bamcopy before = bam;
    std::size_t needed = 0;
    sectorref dirsector{};
    if (!read) {
        // the error channel tells why
    } else if (relative) {
        seterror(dos::typemismatch, 0);
    } else if (!all) {
        seterror(dos::notfound, 0);
    } else if (taken) {
        seterror(dos::exists, 0);
    } else if (used >= kind.maxentries ||
               (!havefree && !allocdirectory(kind, bam, last, dirsector))) {
        seterror(dos::diskfull, 0);
    } else {
        if (!havefree)
            marksector(kind, bam, dirsector.track, dirsector.sector, false);
        bool planned = plancopy(d, bam, count, needed);
        bool written = planned && writebam(d, bam);
        if (written && writedata(d, count, needed)) {
            // The entry, closed, in one sector write: the copy exists from here on.
            sectordata sector{};
            sectorref where = havefree ? freeslot.where : dirsector;
            unsigned index = havefree ? freeslot.index : 0;
            bool ok = havefree ? getsector(d, where.track, where.sector, sector.data()) : (sector[1] = 0xFF, true);
            unsigned char* e = sector.data() + index * entrysize;
            if (ok) {
                std::memset(e + e_type, 0, entrysize - e_type);
                e[e_type] = static_cast<unsigned char>(t_closed | type);
                e[e_start] = fresh[0].track, e[e_start + 1] = fresh[0].sector;
                setentryname(e, newname);
                e[e_blocks] = static_cast<unsigned char>(needed);
                e[e_blocks + 1] = static_cast<unsigned char>(needed >> 8);
                stampentry(e);
                ok = putsector(d, where.track, where.sector, sector.data());
            }
            if (ok && !havefree) { // the new directory sector joins the chain last
                sectordata previous;
                ok = getsector(d, last.track, last.sector, previous.data());
                previous[0] = dirsector.track, previous[1] = dirsector.sector;
                ok = ok && putsector(d, last.track, last.sector, previous.data());
            }
            if (ok)
                seterror(dos::ok, 0);
            else if (!writebam(d, before)) // nothing of the copy is in the directory
                lfprintf("Couldn't give back the sectors of a failed copy.\n");
        } else if (planned && !writebam(d, before)) { // also after a BAM write that failed part-way
            lfprintf("Couldn't give back the sectors of a failed copy.\n");
        }
    }
    imageclose(d);
    return true;
}
