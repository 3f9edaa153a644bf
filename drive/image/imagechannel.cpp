// Channels that carry a file inside a disk image (imagefilechannel). The channel keeps
// the image's descriptor and where it stands in the file, and every block written goes to the
// image before it is answered. What a channel read of the image in one request (the track a
// LOAD stands on, a SAVE's BAM and last sector) it uses again in the next only while no request
// of this server has written into an image since (imagewrites()). A change another program
// makes in place shows from the next track a LOAD reads, as with a drive's track cache; a SAVE
// checks at each request that the image is still the file at its name and its entry still there.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "platform/fileid.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t databytes = 254; // a sector's bytes after its link

struct imagechannel {
    diskimage d;
    bool writing = false;
    bool reading = false; // reading a file whose image and entry are known (identity, entry)
    // Reading: the sector at hand (track 0: the end), the next byte in it, the sectors seen.
    sectorref at{};
    unsigned pos = 0;
    visitedset visited;
    // Writing: the image's absolute path, its identity and size when opened; the entry (its
    // type and name bytes as written), the entry a '@' SAVE replaces (its start and name), and
    // the file's first and last sector so far.
    char path[hostpathsize] = "";
    fileid identity;
    long long size = 0;
    sectorref entry{};
    unsigned entryindex = 0;
    unsigned char type = 0;
    std::array<unsigned char, 16> name{};
    bool replacing = false;
    sectorref old{};
    unsigned oldindex = 0;
    sectorref oldstart{};
    std::array<unsigned char, 16> oldname{};
    sectorref first{}, tail{};
    unsigned tailfill = 0; // data bytes in the tail sector
    unsigned blocks = 0;
    // The BAM and the tail sector as the channel's last block left them in the image, and the
    // count of image writes then: while no other write has come, they need no reading again.
    bool known = false;
    std::uint64_t writes = 0;
    bamcopy bam;
    sectordata tailbytes{};
    bool lost = false;    // the image is no longer the one at its name: nothing more is written
    bool refused = false; // the last block was refused: the close drops the new file
};

std::array<imagechannel, nchannels> channels;

// The track a LOAD's chain stands on, read whole in one call when the chain enters it, as a
// drive with a track cache reads it: a 1541 lays a file out track by track, so each sector of
// the file is read once, whatever the size of the read requests. One channel's at a time.
std::array<unsigned char, maxtracksectors * sectorsize> track;
int trackchannel = -1;
unsigned trackheld = 0;
std::uint64_t trackwrites = 0;

void forgettrack(int channel)
{
    if (trackchannel == channel)
        trackchannel = -1;
}

// The error bytes of an image that has them, kept for one channel as the track is.
std::array<unsigned char, maxsectors> errorbytes;
int errorschannel = -1;
std::uint64_t errorswrites = 0;

void forgeterrors(int channel)
{
    if (errorschannel == channel)
        errorschannel = -1;
}

bool errorsof(int channel, const diskimage& d)
{
    if (errorschannel == channel && errorswrites == imagewrites())
        return true;
    errorschannel = -1;
    if (!readerrorbytes(d, errorbytes.data()))
        return false;
    errorschannel = channel;
    errorswrites = imagewrites();
    return true;
}

const unsigned char* sectorat(int channel, const diskimage& d, sectorref at)
{
    if (sectorindex(*d.kind, at.track, at.sector) < 0)
        return nullptr;
    if (trackchannel != channel || trackheld != at.track || trackwrites != imagewrites()) {
        trackchannel = -1;
        if (!gettrack(d, at.track, track.data()))
            return nullptr;
        trackchannel = channel;
        trackheld = at.track;
        trackwrites = imagewrites();
    }
    return track.data() + at.sector * sectorsize;
}

bool mark(imagechannel& c, sectorref at)
{
    long index = sectorindex(*c.d.kind, at.track, at.sector);
    if (index < 0 || c.visited[static_cast<std::size_t>(index)])
        return false;
    c.visited[static_cast<std::size_t>(index)] = true;
    return true;
}

// Rewrite one field of a directory entry in place from the image as it is now.
template <class Change>
bool changeentry(const diskimage& d, sectorref where, unsigned index, Change&& change)
{
    sectordata sector;
    if (!getsector(d, where.track, where.sector, sector.data()))
        return false;
    change(sector.data() + index * entrysize);
    return putsector(d, where.track, where.sector, sector.data());
}

// The entry in a slot is the one the channel wrote or found there: its type (or, for a closed
// file, the closed bit), its name bytes and its first sector.
bool holds(const unsigned char* e, unsigned char type, const std::array<unsigned char, 16>& name, sectorref start)
{
    bool sametype = type == t_closed ? (e[e_type] & t_closed) != 0 : e[e_type] == type;
    return sametype && std::memcmp(e + e_name, name.data(), name.size()) == 0 && e[e_start] == start.track &&
           e[e_start + 1] == start.sector;
}

// Before anything goes into the image: the file at the image's name is still the one the
// channel writes, of the size it had, and its entry (and the one a '@' SAVE replaces) still
// stand in their slots. Else nothing more is written, ever (29): it would go into a file that
// no longer stands at the image's name, or over a directory another program has changed.
bool stillthere(imagechannel& c)
{
    if (!c.lost) {
        fileid now;
        sectordata sector;
        long long size = -1;
        bool same = fileidat(c.path, now, size) && samefile(now, c.identity) && size == c.size;
        if (same) {
            if (!getsector(c.d, c.entry.track, c.entry.sector, sector.data()))
                return false; // a host error, told as such; the next request tries again
            same = holds(sector.data() + c.entryindex * entrysize, c.type, c.name, c.first);
        }
        if (same && c.replacing) {
            if (!getsector(c.d, c.old.track, c.old.sector, sector.data()))
                return false;
            same = holds(sector.data() + c.oldindex * entrysize, t_closed, c.oldname, c.oldstart);
        }
        if (!same) {
            c.lost = true;
            lfprintf("The image \"%s\" changed on the host: nothing more is written into it.\n", c.path);
        }
    }
    if (c.lost)
        seterror(dos::diskchanged, 0);
    return !c.lost;
}

} // namespace

void imagebindread(int channel, diskimage& d, sectorref start, const dirslot& entry)
{
    imagechannel& c = channels[channel];
    c = imagechannel{};
    forgettrack(channel);
    forgeterrors(channel);
    c.d = d;
    // The file read is known by its image and its entry, so that nothing changes it meanwhile.
    c.reading = storageid(d.s, c.identity);
    c.entry = entry.where;
    c.entryindex = entry.index;
    c.at = start;
    c.pos = 2;
    if (!mark(c, start))
        c.at = {0xFF, 0}; // a start outside the disk: the first read tells of it
    channelmode[channel] = &imagefilechannel;
}

bool imagebindwrite(int channel, diskimage& d, const char* path, const dirslot& entry, sectorref first,
                    const dirslot* old)
{
    imagechannel& c = channels[channel];
    c = imagechannel{};
    forgettrack(channel);
    forgeterrors(channel);
    std::size_t length = std::strlen(path);
    char hostpath[hostpathsize];
    std::memcpy(hostpath, path, length - 1); // without its closing '/'
    hostpath[length - 1] = 0;
    if (!noteimage(d, hostpath, c.path, c.identity, c.size))
        return false;
    c.d = d;
    c.writing = true;
    c.entry = entry.where;
    c.entryindex = entry.index;
    c.type = entry.bytes[e_type];
    std::memcpy(c.name.data(), entry.bytes + e_name, 16);
    c.first = c.tail = first;
    c.blocks = 1;
    if (old) {
        c.replacing = true;
        c.old = old->where;
        c.oldindex = old->index;
        c.oldstart = {old->bytes[e_start], old->bytes[e_start + 1]};
        std::memcpy(c.oldname.data(), old->bytes + e_name, 16);
    }
    channelmode[channel] = &imagefilechannel;
    return true;
}

namespace {

// The channel's writing image, if it has one that another request must keep away from.
const imagechannel* writer(int channel)
{
    const imagechannel& c = channels[channel];
    return channelmode[channel] == &imagefilechannel && c.writing && !c.lost ? &c : nullptr;
}

bool sameslot(sectorref where, unsigned index, const dirslot& slot)
{
    return where.track == slot.where.track && where.sector == slot.where.sector && index == slot.index;
}

} // namespace

bool writeopenon(const diskimage& d, const dirslot* slot)
{
    if (relopenon(d, slot)) // a relative file reads and writes: it is open for writing
        return true;
    fileid id;
    if (!storageid(d.s, id))
        return false;
    for (int channel = 0; channel < nchannels; ++channel) {
        const imagechannel* c = writer(channel);
        if (!c || !samefile(c->identity, id))
            continue;
        if (!slot || sameslot(c->entry, c->entryindex, *slot) || (c->replacing && sameslot(c->old, c->oldindex, *slot)))
            return true;
    }
    return false;
}

bool fileopenon(const diskimage& d, const dirslot& slot)
{
    if (writeopenon(d, &slot))
        return true;
    fileid id;
    if (!storageid(d.s, id))
        return false;
    for (int channel = 0; channel < nchannels; ++channel) {
        const imagechannel& c = channels[channel];
        if (channelmode[channel] == &imagefilechannel && c.reading && samefile(c.identity, id) &&
            sameslot(c.entry, c.entryindex, slot))
            return true;
    }
    return false;
}


std::size_t imageread(int channel, unsigned char* out, std::size_t want, unsigned char& status)
{
    imagechannel& c = channels[channel];
    if (c.d.errorbytes && !c.writing && c.at.track != 0 && !errorsof(channel, c.d))
        c.at = {};
    std::size_t count = 0;
    while (count < want && c.at.track != 0 && !c.writing) {
        // A sector marked bad ends the file there with a read error, as the drive would fail on it.
        long index = sectorindex(*c.d.kind, c.at.track, c.at.sector);
        if (c.d.errorbytes && index >= 0 && badsector(errorbytes[static_cast<std::size_t>(index)])) {
            seterror(dos::readerror, 0);
            lfprintf("Read error at %u/%u.\n", c.at.track, c.at.sector);
            c.at = {};
            break;
        }
        const unsigned char* sector = sectorat(channel, c.d, c.at);
        if (!sector) {
            if (sectorindex(*c.d.kind, c.at.track, c.at.sector) < 0)
                seterror(dos::readerror, 0); // a start outside the disk
            c.at = {};
            break;
        }
        bool last = sector[0] == 0;
        unsigned end = last ? std::max<unsigned>(sector[1], 1) + 1 : sectorsize;
        if (c.pos < end) {
            std::size_t n = std::min<std::size_t>(want - count, end - c.pos);
            std::memcpy(out + count, sector + c.pos, n);
            c.pos += static_cast<unsigned>(n);
            count += n;
        }
        if (c.pos < end)
            continue;
        if (last) {
            c.at = {};
            break;
        }
        // A link outside the disk or back into the file ends it with a read error.
        sectorref next{sector[0], sector[1]};
        if (!mark(c, next)) {
            seterror(dos::readerror, 0);
            lfprintf("Broken chain at %u/%u.\n", c.at.track, c.at.sector);
            c.at = {};
            break;
        }
        c.at = next;
        c.pos = 2;
    }
    status = count < want ? readreply::endpassed : c.at.track == 0 ? readreply::endedexactly : readreply::more;
    return count;
}

namespace {

// Append a block to the file: false when it is refused (error channel set, nothing of it kept).
// The BAM and the tail are read only when another write may have changed them since the
// channel's last block, and each is written only when the block changes it.
bool appendblock(imagechannel& c, const unsigned char* data, std::size_t length)
{
    const imagekind& kind = *c.d.kind;
    if (!c.known || c.writes != imagewrites()) {
        c.known = false;
        if (!readbam(c.d, c.bam) || !getsector(c.d, c.tail.track, c.tail.sector, c.tailbytes.data()))
            return false;
        if (softprotected(c.d, c.bam)) {
            seterror(dos::writeprotect, 0);
            return false;
        }
    }
    c.known = false; // until the block is in
    bamcopy bam = c.bam;
    const bamcopy& before = c.bam;
    sectordata tail = c.tailbytes;

    // The tail takes what it has room for; new sectors take the rest, all allocated up front.
    std::size_t intail = std::min(length, databytes - c.tailfill);
    std::size_t rest = length - intail;
    std::size_t needed = (rest + databytes - 1) / databytes;
    static sectorref fresh[maxsectors];
    sectorref from = c.tail;
    for (std::size_t i = 0; i < needed; ++i) {
        if (!allocnext(kind, bam, from, fresh[i])) {
            seterror(dos::diskfull, 0);
            return false;
        }
        marksector(kind, bam, fresh[i].track, fresh[i].sector, false);
        from = fresh[i];
    }

    // Written in an order that leaves the image sound at every step: the BAM first, the new
    // sectors, and only then the link that makes them part of the file.
    bool ok = needed == 0 || writebam(c.d, bam, before);
    std::size_t at = intail;
    unsigned lastfill = c.tailfill;
    for (std::size_t i = 0; ok && i < needed; ++i) {
        sectordata sector{};
        std::size_t n = std::min(databytes, length - at);
        std::memcpy(sector.data() + 2, data + at, n);
        at += n;
        if (i + 1 < needed) {
            sector[0] = fresh[i + 1].track, sector[1] = fresh[i + 1].sector;
        } else {
            sector[0] = 0, sector[1] = static_cast<unsigned char>(n + 1);
            lastfill = static_cast<unsigned>(n);
        }
        ok = putsector(c.d, fresh[i].track, fresh[i].sector, sector.data(), nullptr); // a free sector
    }
    if (ok) {
        std::memcpy(tail.data() + 2 + c.tailfill, data, intail);
        if (needed) {
            tail[0] = fresh[0].track, tail[1] = fresh[0].sector;
        } else {
            tail[0] = 0, tail[1] = static_cast<unsigned char>(c.tailfill + intail + 1);
            lastfill = static_cast<unsigned>(c.tailfill + intail);
        }
        ok = tail == c.tailbytes || putsector(c.d, c.tail.track, c.tail.sector, tail.data(), c.tailbytes.data());
    }
    if (!ok) {
        // Nothing of the block stays: the sectors it took are given back.
        if (needed && !writebam(c.d, before))
            lfprintf("Couldn't give back the sectors of a refused block.\n");
        return false;
    }
    if (needed) {
        // The new tail as written: the last of the new sectors, with the block's last bytes.
        c.tail = fresh[needed - 1];
        c.tailbytes.fill(0);
        c.tailbytes[1] = static_cast<unsigned char>(lastfill + 1);
        std::memcpy(c.tailbytes.data() + 2, data + (length - lastfill), lastfill);
    } else {
        c.tailbytes = tail;
    }
    c.bam = bam;
    c.tailfill = lastfill;
    c.blocks += static_cast<unsigned>(needed);
    c.known = true;
    c.writes = imagewrites();
    return true;
}

} // namespace

bool imagewrite(int channel, const unsigned char* data, std::size_t length)
{
    imagechannel& c = channels[channel];
    if (!c.writing) { // opened for reading, as a host stream that takes no data
        errno = EBADF;
        errtochannel15(1);
        return false;
    }
    if (length == 0)
        return true;
    if (!stillthere(c))
        return false;
    bool ok = appendblock(c, data, length);
    c.refused = !ok;
    return ok;
}

namespace {

// A SAVE whose last block was refused is not kept in part: its entry goes first, then its
// sectors are freed (a cut between leaves sectors allocated that no file uses, never a file on
// free sectors). The file a '@' SAVE would have replaced stays as it was.
void dropwrite(imagechannel& c)
{
    if (!changeentry(c.d, c.entry, c.entryindex, [](unsigned char* e) { e[e_type] = 0x00; }))
        return;
    static sectorref chain[maxsectors];
    unsigned blocks = 0;
    followchain(c.d, c.first, chain, blocks);
    bamcopy bam;
    if (!readbam(c.d, bam))
        return;
    for (unsigned i = 0; i < blocks; ++i)
        if (!reservedtrack(*c.d.kind, chain[i].track))
            marksector(*c.d.kind, bam, chain[i].track, chain[i].sector, true);
    if (writebam(c.d, bam))
        lfprintf("The file after a refused block is not kept.\n");
}

// Complete a written file: the entry closed with its block count (the replaced entry
// scratched with it), and only then the replaced chain freed.
void finishwrite(imagechannel& c)
{
    if (!stillthere(c))
        return;
    if (c.refused) {
        dropwrite(c);
        return;
    }
    const imagekind& kind = *c.d.kind;
    bamcopy bam;
    sectorref oldstart{}, oldside{};
    // A relative file replaced: its side sectors go with its chain, as a scratch frees them.
    constexpr unsigned char kindrel = 4;
    auto takeold = [&](const unsigned char* o) {
        oldstart = {o[e_start], o[e_start + 1]};
        if ((o[e_type] & t_kindmask) == kindrel)
            oldside = {o[e_side], o[e_side + 1]};
    };
    bool samesector = c.replacing && c.old.track == c.entry.track && c.old.sector == c.entry.sector;
    bool closed = changeentry(c.d, c.entry, c.entryindex, [&](unsigned char* e) {
        e[e_type] |= t_closed;
        e[e_blocks] = static_cast<unsigned char>(c.blocks), e[e_blocks + 1] = static_cast<unsigned char>(c.blocks >> 8);
        stampentry(e);
        if (samesector) {
            unsigned char* o = e - c.entryindex * entrysize + c.oldindex * entrysize;
            takeold(o);
            o[e_type] = 0x00;
        }
    });
    if (!closed || !c.replacing)
        return;
    if (!samesector && !changeentry(c.d, c.old, c.oldindex, [&](unsigned char* o) {
            takeold(o);
            o[e_type] = 0x00;
        }))
        return;
    // The old chain is freed, but never a sector of the new file (in a damaged image the two
    // may meet).
    static sectorref oldchain[2 * maxsectors], newchain[maxsectors];
    unsigned oldblocks = 0, newblocks = 0, sideblocks = 0;
    followchain(c.d, oldstart, oldchain, oldblocks);
    if (oldside.track)
        followchain(c.d, oldside, oldchain + oldblocks, sideblocks);
    oldblocks += sideblocks;
    followchain(c.d, c.first, newchain, newblocks);
    visitedset keep;
    for (unsigned i = 0; i < newblocks; ++i)
        keep[static_cast<std::size_t>(sectorindex(kind, newchain[i].track, newchain[i].sector))] = true;
    if (!readbam(c.d, bam))
        return;
    for (unsigned i = 0; i < oldblocks; ++i)
        if (!keep[static_cast<std::size_t>(sectorindex(kind, oldchain[i].track, oldchain[i].sector))] &&
            !reservedtrack(kind, oldchain[i].track))
            marksector(kind, bam, oldchain[i].track, oldchain[i].sector, true);
    writebam(c.d, bam);
}

} // namespace

void imagechannelsclose(const diskimage& d)
{
    relchannelsclose(d);
    fileid id, other;
    bool known = storageid(d.s, id);
    for (int channel = 0; channel < nchannels; ++channel) {
        if (channelmode[channel] != &imagefilechannel)
            continue;
        const imagechannel& c = channels[channel];
        // When the host cannot tell, every image channel goes, as none may write into the new disk.
        bool same = !known || (c.writing ? samefile(c.identity, id) : storageid(c.d.s, other) && samefile(other, id));
        if (same) {
            imagechannelclose(channel);
            channelmode[channel] = &closedchannel;
        }
    }
}

void imagechannelclose(int channel)
{
    imagechannel& c = channels[channel];
    forgettrack(channel);
    forgeterrors(channel);
    if (c.writing)
        finishwrite(c);
    imageclose(c.d);
    c.writing = false;
}

namespace {

std::size_t readimage(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status)
{
    data = buffer[channel].data();
    return imageread(channel, buffer[channel].data(), replywanted(length), status);
}

void nothing(int) {}
bool norecords(int, unsigned, unsigned) { return false; }

} // namespace

const channelkind imagefilechannel = {"image file", true, readimage, nothing, imagewrite, nothing, imagechannelclose, norecords};
