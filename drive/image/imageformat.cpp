// A new disk inside an image: the blank header, BAM and directory of the image's kind, every
// byte of them from the kind's row.
#include <cerrno>
#include <cstring>

#include "drive/image/image.h"
#include "platform/hostfs.h"
#include "state/channels.h"

namespace {

constexpr unsigned char padding = 0xA0;

// A sector of the blank disk's header and BAM, added to the BAM copy (or the separate header)
// once, zeroed.
unsigned char* blanksector(bamcopy& bam, sectordata& header, bool& separate, const imagekind& kind, sectorref at)
{
    for (unsigned i = 0; i < bam.count; ++i)
        if (bam.at[i].track == at.track && bam.at[i].sector == at.sector)
            return bam.sectors[i].data();
    if (at.track == kind.header.track && at.sector == kind.header.sector) {
        separate = true;
        return header.data();
    }
    return nullptr;
}

bool sameas(sectorref a, sectorref b) { return a.track == b.track && a.sector == b.sector; }

} // namespace

bool imageformat(const diskimage& d, const unsigned char* name, const unsigned char* id, bool wipe)
{
    const imagekind& kind = *d.kind;
    unsigned char keptid[2];
    if (!id) { // the short form keeps the ID the disk has
        sectordata old;
        if (!getsector(d, kind.header.track, kind.header.sector, old.data()))
            return false;
        std::memcpy(keptid, old.data() + kind.idat, 2);
        id = keptid;
    }

    // The BAM's sectors, zeroed, in the order readbam takes them; the header may be one of them.
    bamcopy bam;
    for (const auto& run : kind.bam) {
        if (!run.first)
            continue;
        for (sectorref at : {run.countsector, run.mapsector}) {
            bool known = false;
            for (unsigned i = 0; i < bam.count; ++i)
                known = known || sameas(bam.at[i], at);
            if (!known && bam.count < bam.sectors.size())
                bam.at[bam.count++] = at;
        }
    }
    sectordata header{};
    bool separate = false;
    for (const auto& row : kind.blank)
        if (row.length)
            if (unsigned char* sector = blanksector(bam, header, separate, kind, row.at))
                std::memcpy(sector + row.offset, row.bytes.data(), row.length);
    unsigned char* h = blanksector(bam, header, separate, kind, kind.header);
    h[kind.versionat] = kind.version;
    std::memset(h + kind.nameat, padding, 16);
    for (std::size_t i = 0; i < 16 && name[i]; ++i)
        h[kind.nameat + i] = name[i];
    std::memcpy(h + kind.idat, id, 2);
    for (const auto& copy : kind.idcopies)
        if (copy.at.track)
            if (unsigned char* sector = blanksector(bam, header, separate, kind, copy.at))
                std::memcpy(sector + copy.offset, id, 2);

    // Every sector free, then the header, the BAM and the first directory sector in use.
    for (const auto& run : kind.bam)
        for (unsigned t = run.first; run.first && t <= run.last; ++t)
            for (unsigned s = 0; s < sectorsof(kind, t); ++s)
                marksector(kind, bam, t, s, true);
    // A reserved track that is not the directory's is kept whole (the 1571's track 53).
    for (auto r : kind.reserved)
        for (unsigned s = 0; r && r != kind.directory.track && s < sectorsof(kind, r); ++s)
            marksector(kind, bam, r, s, false);
    marksector(kind, bam, kind.header.track, kind.header.sector, false);
    for (unsigned i = 0; i < bam.count; ++i)
        marksector(kind, bam, bam.at[i].track, bam.at[i].sector, false);
    marksector(kind, bam, kind.directory.track, kind.directory.sector, false);

    // The directory empties first: from then on no file uses a sector, whatever the BAM says.
    sectordata directory{};
    directory[1] = 0xFF;
    if (!putsector(d, kind.directory.track, kind.directory.sector, directory.data()) || !writebam(d, bam) ||
        (separate && !putsector(d, kind.header.track, kind.header.sector, header.data())))
        return false;
    if (!wipe)
        return true;
    static const sectordata zero{};
    for (unsigned t = 1; t <= kind.tracks; ++t)
        for (unsigned s = 0; s < sectorsof(kind, t); ++s) {
            sectorref at{static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(s)};
            bool written = sameas(at, kind.directory) || sameas(at, kind.header);
            for (unsigned i = 0; i < bam.count; ++i)
                written = written || sameas(at, bam.at[i]);
            if (!written && !putsector(d, t, s, zero.data()))
                return false;
        }
    // An image with error bytes keeps them, all "no error" now.
    const long long data = static_cast<long long>(totalsectors(kind)) * static_cast<long long>(sectorsize);
    if (storagesize(d.s) > data) {
        static std::array<unsigned char, maxsectors> noerror;
        noerror.fill(0x01);
        long put = imagewrite(d, noerror.data(), totalsectors(kind), data);
        if (put != static_cast<long>(totalsectors(kind))) {
            if (put >= 0)
                errno = ENOSPC;
            errtochannel15(1);
            return false;
        }
    }
    return true;
}
