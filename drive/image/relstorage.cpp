// Relative files inside a disk image: the open that finds or makes one, and the storage of its
// records for the relative-file channel. The channel keeps the image open from one request to
// the next, the entry's place, where the side sectors stand, how far the chain runs, and the
// image's host identity, which must still be the file at its name at every request (an image
// inside an archive is opened anew for each, as its identity comes only with the open); the
// entry and the side sectors are read again each time, as another program may change them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "drive/image/sidesectors.h"
#include "drive/relfile.h"
#include "platform/fileid.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr unsigned char kindrel = 4;
constexpr std::size_t e_length = 0x17; // a relative file's record length in its entry

struct relchannel {
    bool active = false;
    char path[hostpathsize] = ""; // the image's resolved path, made absolute (its closing '/' kept)
    fileid identity;
    long long size = 0;
    sectorref entry{};
    unsigned entryindex = 0;
    std::array<unsigned char, 16> name{};
    sectorref first{}, side{};
    bool stale = false; // the entry's block count could not be written: the close tries again
    bool lost = false;  // the image is no longer the one at its name: nothing more is done
    relindex x;
    diskimage d;           // the image, open from the open on (for writing once a write came)
    bool writable = false; // d is open for writing and was not soft protected
    std::uint64_t writes = 0; // imagewrites() when the soft protection was last seen off
};

std::array<relchannel, nchannels> channels;

std::uint32_t bytesof(const relindex& x) { return (x.datasectors - 1) * databytes + x.lastfill; }
std::uint32_t recordsof(const relindex& x)
{
    return std::min<std::uint32_t>(bytesof(x) / x.recordlength, mostrecords);
}

void setblocks(unsigned char* e, unsigned blocks)
{
    e[e_blocks] = static_cast<unsigned char>(blocks), e[e_blocks + 1] = static_cast<unsigned char>(blocks >> 8);
}

// The entry in its slot is still the channel's file.
bool holdsfile(const relchannel& c, const unsigned char* e)
{
    return (e[e_type] & (t_closed | t_kindmask)) == (t_closed | kindrel) &&
           std::memcmp(e + e_name, c.name.data(), c.name.size()) == 0 && e[e_start] == c.first.track &&
           e[e_start + 1] == c.first.sector && e[e_side] == c.side.track && e[e_side + 1] == c.side.sector &&
           e[e_length] == c.x.recordlength;
}

// The image for one request: the same host file, of the size it had, with the file's entry in
// its slot (else 29, and nothing more is done in it); for a write, open for writing and not soft
// protected. entry gets the entry's sector.
bool reopen(relchannel& c, bool write, sectordata& entry)
{
    if (c.lost) {
        seterror(dos::diskchanged, 0);
        return false;
    }
    fileid now;
    long long size = -1;
    bool same = true;
    bool held = c.d.s.ops && !storagereadonly(c.d.s) && (c.writable || !write);
    if (held) { // the file at the name, looked at once: still the one held open
        char hostpath[hostpathsize];
        std::size_t length = std::strlen(c.path);
        std::memcpy(hostpath, c.path, length);
        hostpath[length && c.path[length - 1] == '/' ? length - 1 : length] = 0; // as the open takes it
        same = fileidat(hostpath, now, size) && samefile(now, c.identity) && size == c.size;
    } else {
        imageclose(c.d);
        c.writable = false;
        bamcopy bam;
        if (write ? !openforwriting(c.path, c.d, bam) : !imageopen(c.path, false, c.d))
            return false;
        c.writable = write;
        c.writes = imagewrites();
        same = storageid(c.d.s, now) && samefile(now, c.identity) && storagesize(c.d.s) == c.size;
    }
    if (same) {
        if (!getsector(c.d, c.entry.track, c.entry.sector, entry.data()))
            return false;
        same = holdsfile(c, entry.data() + c.entryindex * entrysize);
    }
    if (!same) {
        imageclose(c.d);
        c.writable = false;
        c.lost = true;
        lfprintf("The image \"%s\" changed on the host: the relative file is not used.\n", c.path);
        seterror(dos::diskchanged, 0);
        return false;
    }
    // A write after a command of this server may have changed the disk's protection.
    if (write && c.writes != imagewrites()) {
        bamcopy bam;
        if (!readbam(c.d, bam))
            return false;
        if (softprotected(c.d, bam)) {
            seterror(dos::writeprotect, 0);
            return false;
        }
        c.writes = imagewrites();
    }
    return true;
}

// A sector the image's error bytes mark bad: a drive fails to read it (23), as a LOAD does.
bool readable(const diskimage& d, sectorref at)
{
    if (!d.errorbytes)
        return true;
    long long where = static_cast<long long>(totalsectors(*d.kind)) * static_cast<long long>(sectorsize) +
                      sectorindex(*d.kind, at.track, at.sector);
    unsigned char error = 0;
    long got = storageread(d.s, &error, 1, where);
    if (got < 0)
        errtochannel15(1);
    else if (got != 1 || badsector(error))
        seterror(dos::readerror, 0);
    return got == 1 && !badsector(error);
}

// count bytes of the records from offset, sector by sector; put: written into them, else read.
bool transfer(relchannel& c, const diskimage& d, std::uint32_t offset, unsigned char* bytes, std::size_t count,
              bool put)
{
    sidecache cache;
    while (count > 0) {
        unsigned n = offset / databytes, at = offset % databytes;
        std::size_t part = std::min<std::size_t>(count, databytes - at);
        sectorref where;
        sectordata sector;
        if (offset + part > bytesof(c.x)) { // never past the chain's end
            seterror(dos::recordnotpresent, 0);
            return false;
        }
        if (!datasectorat(d, c.x, n, cache, where) || (!put && !readable(d, where)) ||
            !getsector(d, where.track, where.sector, sector.data()))
            return false;
        if (put) {
            sectordata old = sector;
            std::memcpy(sector.data() + 2 + at, bytes, part);
            if (!putsector(d, where.track, where.sector, sector.data(), old.data()))
                return false;
        } else {
            std::memcpy(bytes, sector.data() + 2 + at, part);
        }
        bytes += part, offset += static_cast<std::uint32_t>(part), count -= part;
    }
    return true;
}

bool relread(int channel, std::uint32_t offset, unsigned char* out, std::size_t count)
{
    relchannel& c = channels[channel];
    sectordata entry;
    return reopen(c, false, entry) && transfer(c, c.d, offset, out, count, false);
}

bool relwrite(int channel, std::uint32_t offset, const unsigned char* data, std::size_t count)
{
    relchannel& c = channels[channel];
    sectordata entry;
    if (!reopen(c, true, entry))
        return false;
    bool ok = transfer(c, c.d, offset, const_cast<unsigned char*>(data), count, true);
    c.writes = imagewrites(); // its own writes leave the protection as it was
    return ok;
}

// The data bytes of sector n (from 0) of a file of end bytes as never-written records from
// start on: what an extension writes there.
void fillempty(unsigned char* sector, unsigned n, unsigned recordlength, std::uint32_t start, std::uint32_t end)
{
    for (unsigned i = 0; i < databytes; ++i) {
        std::uint32_t offset = n * databytes + i;
        if (offset >= start)
            sector[2 + i] = emptybyte(offset, recordlength, end);
    }
}

// Grow the file to hold wanted records, and as many more as fill its last sector, as a drive
// does. Written so that a cut at any write leaves the file as it was with only sectors that
// nothing uses allocated: the BAM, the new data sectors, the new side sectors, the changed
// ones (and the super side sector), and last the link from the old last data sector that
// makes them part of the file; the entry's block count after it.
bool relextend(int channel, std::uint32_t wanted, std::uint32_t& records)
{
    relchannel& c = channels[channel];
    records = recordsof(c.x);
    if (wanted <= records)
        return true;
    diskimage& d = c.d;
    bamcopy bam;
    sectordata entry;
    if (!reopen(c, true, entry) || !readbam(d, bam))
        return false;
    const imagekind& kind = *d.kind;
    relindex x = c.x;
    const unsigned length = x.recordlength;
    const std::uint32_t start = records * length; // the first new record's first byte
    unsigned sectors = (wanted * length + databytes - 1) / databytes;
    std::uint32_t newrecords = std::min<std::uint32_t>(sectors * databytes / length, mostrecords);
    std::uint32_t end = newrecords * length;
    sectors = std::max(x.datasectors, (end + databytes - 1) / databytes);
    auto refuse = [&](unsigned code) {
        seterror(code, 0);
        return false;
    };
    if (sectors > mostdatasectors(kind))
        return refuse(dos::filetoolarge);

    // Every sector the extension needs, taken from the BAM copy before anything is written.
    static sectorref fresh[maxsectors];
    const unsigned oldsides = x.sidecount, added = sectors - x.datasectors;
    sectorref from = x.last;
    for (unsigned i = 0; i < added; ++i) {
        unsigned n = x.datasectors + i;
        if (!allocnext(kind, bam, from, fresh[i]))
            return refuse(dos::filetoolarge);
        marksector(kind, bam, fresh[i].track, fresh[i].sector, false);
        x.data[static_cast<std::size_t>(sectorindex(kind, fresh[i].track, fresh[i].sector))] = true;
        from = fresh[i];
        if (n % perside == 0) { // a new side sector for it
            if (!allocnext(kind, bam, from, x.sides[x.sidecount]))
                return refuse(dos::filetoolarge);
            from = x.sides[x.sidecount];
            marksector(kind, bam, from.track, from.sector, false);
            ++x.sidecount;
        }
    }
    const unsigned olddata = x.datasectors;
    const sectorref oldlast = x.last;
    x.datasectors = sectors;
    x.lastfill = end - (sectors - 1) * databytes;
    if (added)
        x.last = fresh[added - 1];
    auto dataref = [&](unsigned n) { return fresh[n - olddata]; };

    const bamcopy before = bam;
    bool ok = added == 0 || writebam(d, bam);
    for (unsigned i = 0; ok && i < added; ++i) {
        sectordata sector{};
        unsigned n = olddata + i;
        fillempty(sector.data(), n, length, start, end);
        if (i + 1 < added) {
            sector[0] = fresh[i + 1].track, sector[1] = fresh[i + 1].sector;
        } else {
            sector[0] = 0, sector[1] = static_cast<unsigned char>(x.lastfill + 1);
        }
        ok = putsector(d, fresh[i].track, fresh[i].sector, sector.data());
    }
    // The side sectors: the new ones whole, then each old one whose list, link or group changes.
    unsigned firstchanged = oldsides - 1;
    if (x.sidecount > oldsides)
        firstchanged = firstchanged / sidesingroup * sidesingroup;
    bool linked = false; // an old side sector written: what was taken stays taken
    for (unsigned k = x.sidecount; ok && k-- > firstchanged;) {
        linked = linked || k < oldsides;
        sectordata side{};
        if (k < oldsides && !getsector(d, x.sides[k].track, x.sides[k].sector, side.data())) {
            ok = false;
            break;
        }
        setside(x, k, x.datasectors, side.data());
        for (unsigned n = std::max(k * perside, olddata); n < std::min((k + 1) * perside, x.datasectors); ++n) {
            sectorref ref = dataref(n);
            side[s_data + 2 * (n % perside)] = ref.track, side[s_data + 2 * (n % perside) + 1] = ref.sector;
        }
        ok = putsector(d, x.sides[k].track, x.sides[k].sector, side.data());
    }
    if (ok && x.hassuper && x.sidecount > oldsides) {
        sectordata super;
        setsuper(x, super.data());
        ok = putsector(d, x.super.track, x.super.sector, super.data());
    }
    // The old last sector: its records filled to its end, and the link that adds the rest.
    sectordata tail;
    ok = ok && getsector(d, oldlast.track, oldlast.sector, tail.data());
    if (ok) {
        fillempty(tail.data(), olddata - 1, length, start, end);
        if (added) {
            tail[0] = fresh[0].track, tail[1] = fresh[0].sector;
        } else {
            tail[0] = 0, tail[1] = static_cast<unsigned char>(x.lastfill + 1);
        }
        ok = putsector(d, oldlast.track, oldlast.sector, tail.data());
    }
    if (!ok) {
        // The file is as it was. What the extension took is given back unless an old side
        // sector may already list it (then it stays allocated, used by nothing, for V).
        if (added && !linked && !writebam(d, before))
            lfprintf("Couldn't give back the sectors of a refused extension.\n");
        c.writes = imagewrites();
        return false;
    }
    c.x = x;
    records = newrecords;
    // The block count follows; a cut before it leaves the file whole with its old count.
    unsigned char* e = entry.data() + c.entryindex * entrysize;
    setblocks(e, blocksof(kind, x.datasectors));
    c.stale = !putsector(d, c.entry.track, c.entry.sector, entry.data());
    c.writes = imagewrites();
    return true;
}

void relclose(int channel)
{
    relchannel& c = channels[channel];
    if (c.active && c.stale && !c.lost) {
        sectordata entry;
        if (reopen(c, true, entry)) {
            unsigned char* e = entry.data() + c.entryindex * entrysize;
            setblocks(e, blocksof(*c.d.kind, c.x.datasectors));
            putsector(c.d, c.entry.track, c.entry.sector, entry.data());
        }
    }
    imageclose(c.d);
    c = relchannel{};
}

constexpr relstorage imagestorage = {relread, relwrite, relextend, relclose};

// What a walk of the directory found for the open: the first entry of the name, and where a
// new entry would go.
struct found {
    bool exists = false, busy = false, havefree = false;
    dirslot slot{}, freeslot{};
    unsigned char entry[entrysize];
    unsigned used = 0;
    sectorref last{};
};

bool lookup(const diskimage& d, const filespec& spec, found& f)
{
    f = found{};
    return walkimage(
        d,
        [&](const dirslot& slot, sectordata&) {
            if (slot.bytes[e_type] == 0x00) {
                if (!f.havefree)
                    f.freeslot = slot, f.havefree = true;
                return false;
            }
            ++f.used;
            if (f.exists || !entrymatches(slot.bytes, spec.name, anyentrytype))
                return false;
            f.exists = true;
            f.busy = writeopenon(d, &slot);
            std::memcpy(f.entry, slot.bytes, entrysize);
            f.slot = {slot.where, slot.index, f.entry};
            return false;
        },
        &f.last);
}

// Bind the channel to the file whose entry is e in slot: its structure checked whole.
bool bindfile(int channel, const diskimage& d, const char* path, sectorref where, unsigned index,
              const unsigned char* e)
{
    relchannel& c = channels[channel];
    imageclose(c.d);
    c = relchannel{};
    c.first = {e[e_start], e[e_start + 1]};
    c.side = {e[e_side], e[e_side + 1]};
    // An entry without a record length a record can have holds no records to reach.
    if (e[e_length] == 0 || e[e_length] > longestrecord) {
        seterror(dos::typemismatch, 0);
        return false;
    }
    if (!readindex(d, c.first, c.side, e[e_length], c.x))
        return false;
    if (!noteimage(d, path, c.path, c.identity, c.size))
        return false;
    c.entry = where;
    c.entryindex = index;
    std::memcpy(c.name.data(), e + e_name, 16);
    c.active = true;
    relbind(channel, imagestorage, c.x.recordlength, recordsof(c.x));
    return true;
}

bool haswildcard(const unsigned char* name) { return std::strpbrk(reinterpret_cast<const char*>(name), "*?:=") != nullptr; }

// An open that fails: the image let go, code on the error channel (0: it is set already).
openresult refuse(diskimage& d, unsigned code)
{
    imageclose(d);
    if (code)
        seterror(code, 0);
    return openreply::failed;
}

// A new relative file: its first data sector of never-written records, its side sector (and
// the super side sector), and its entry, written in that order after the BAM. The entry is
// closed from the start, as a drive writes it: nothing the close adds, so a cut after it (a
// stop, a kill) leaves a whole file that V keeps, and a cut before it only sectors that nothing
// uses, which V frees.
openresult create(int channel, const char* path, const filespec& spec)
{
    diskimage d;
    bamcopy bam;
    found f;
    if (!openforwriting(path, d, bam))
        return openreply::failed;
    if (!lookup(d, spec, f))
        return refuse(d, 0);
    if (f.exists) // made by another request since
        return refuse(d, dos::exists);
    const imagekind& kind = *d.kind;
    if (f.used >= kind.maxentries)
        return refuse(d, dos::diskfull);
    relindex x;
    x.recordlength = spec.recordlength;
    x.hassuper = kind.relgroups > 1;
    x.sidecount = 1;
    x.datasectors = 1;
    sectorref data, dirsector{};
    bool room = allocfirst(kind, bam, data);
    if (room)
        marksector(kind, bam, data.track, data.sector, false);
    room = room && allocnext(kind, bam, data, x.sides[0]);
    if (room)
        marksector(kind, bam, x.sides[0].track, x.sides[0].sector, false);
    room = room && (!x.hassuper || allocnext(kind, bam, x.sides[0], x.super));
    if (room && x.hassuper)
        marksector(kind, bam, x.super.track, x.super.sector, false);
    room = room && (f.havefree || allocdirectory(kind, bam, f.last, dirsector));
    if (room && !f.havefree)
        marksector(kind, bam, dirsector.track, dirsector.sector, false);
    if (!room)
        return refuse(d, dos::diskfull);
    const std::uint32_t records = databytes / x.recordlength;
    x.last = data;
    x.lastfill = records * x.recordlength;

    sectordata sector{}, side{}, super{};
    fillempty(sector.data(), 0, x.recordlength, 0, x.lastfill);
    sector[1] = static_cast<unsigned char>(x.lastfill + 1);
    setside(x, 0, 1, side.data());
    side[s_data] = data.track, side[s_data + 1] = data.sector;
    bool ok = writebam(d, bam) && putsector(d, data.track, data.sector, sector.data()) &&
              putsector(d, x.sides[0].track, x.sides[0].sector, side.data());
    if (ok && x.hassuper) {
        setsuper(x, super.data());
        ok = putsector(d, x.super.track, x.super.sector, super.data());
    }
    sectordata dir{};
    if (ok && f.havefree) {
        ok = getsector(d, f.freeslot.where.track, f.freeslot.where.sector, dir.data());
    } else if (ok) {
        // A new directory sector: written empty, then linked.
        sectordata previous;
        dir[1] = 0xFF;
        ok = getsector(d, f.last.track, f.last.sector, previous.data()) &&
             putsector(d, dirsector.track, dirsector.sector, dir.data());
        previous[0] = dirsector.track, previous[1] = dirsector.sector;
        ok = ok && putsector(d, f.last.track, f.last.sector, previous.data());
        f.freeslot = {dirsector, 0, nullptr};
    }
    unsigned char* e = dir.data() + f.freeslot.index * entrysize;
    if (ok) {
        std::memset(e + e_type, 0, entrysize - e_type);
        e[e_type] = t_closed | kindrel;
        e[e_start] = data.track, e[e_start + 1] = data.sector;
        setentryname(e, spec.name);
        sectorref head = x.hassuper ? x.super : x.sides[0];
        e[e_side] = head.track, e[e_side + 1] = head.sector;
        e[e_length] = static_cast<unsigned char>(x.recordlength);
        setblocks(e, blocksof(kind, 1));
        ok = putsector(d, f.freeslot.where.track, f.freeslot.where.sector, dir.data());
    }
    if (!ok || !bindfile(channel, d, path, f.freeslot.where, f.freeslot.index, e))
        return refuse(d, 0);
    imageclose(d);
    errtochannel15(0);
    return openreply::created;
}

} // namespace

openresult imagerelopen(int channel, const char* path, const filespec& spec)
{
    diskimage d;
    found f;
    if (!imageopen(path, false, d))
        return openreply::failed;
    if (!lookup(d, spec, f))
        return refuse(d, 0);
    const unsigned char* e = f.entry;
    // Open elsewhere, or left unclosed: as a drive answers for a file being written.
    if (f.exists && (f.busy || !(e[e_type] & t_closed)))
        return refuse(d, dos::writefileopen);
    bool isrel = f.exists && (e[e_type] & t_kindmask) == kindrel;
    if (unsigned status = relopenstatus(spec.relative, spec.recordlength, f.exists, isrel, f.exists ? e[e_length] : 0))
        return refuse(d, status);
    if (!f.exists) {
        imageclose(d);
        if (haswildcard(spec.name)) {
            seterror(dos::badname, 0);
            return openreply::failed;
        }
        return create(channel, path, spec);
    }
    if (!bindfile(channel, d, path, f.slot.where, f.slot.index, e))
        return refuse(d, 0);
    imageclose(d);
    errtochannel15(0);
    return openreply::opened;
}

bool relopenon(const diskimage& d, const dirslot* slot)
{
    fileid id;
    if (!storageid(d.s, id))
        return false;
    for (int channel = 0; channel < nchannels; ++channel) {
        const relchannel& c = channels[channel];
        if (!c.active || c.lost || channelmode[channel] != &relfilechannel || !samefile(c.identity, id))
            continue;
        if (!slot || (slot->where.track == c.entry.track && slot->where.sector == c.entry.sector &&
                      slot->index == c.entryindex))
            return true;
    }
    return false;
}

void relchannelsclose(const diskimage& d)
{
    fileid id;
    bool known = storageid(d.s, id);
    for (int channel = 0; channel < nchannels; ++channel) {
        const relchannel& c = channels[channel];
        if (c.active && channelmode[channel] == &relfilechannel && (!known || samefile(c.identity, id))) {
            relfilechannel.close(channel);
            channelmode[channel] = &closedchannel;
        }
    }
}
