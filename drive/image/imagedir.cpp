// A disk image entered as a directory: its operations for the seam, for every kind of image
// (the geometry comes from the kind's row).
#include <cstdio>
#include <cstring>

#include "drive/archive/archive.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "drive/listing.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

char currentimage[hostpathsize] = "";

namespace {


constexpr unsigned char padding = 0xA0;
constexpr unsigned char kindrel = 4;

// 0xA0, the padding of names, shows as a space.
unsigned char shown(unsigned char c) { return c == padding ? ' ' : c; }

// The image could not be read at all: answered as a directory that cannot be opened.
openresult notlisted(int channel, const char* path)
{
    buffbytes[channel] = 0;
    return unopened(path);
}

unsigned char typecode(const unsigned char* type)
{
    for (unsigned code = 1; code <= 3; ++code) { // SEQ, PRG, USR: what a SAVE or OPEN may create
        unsigned char entry[entrysize] = {};
        entry[e_type] = static_cast<unsigned char>(code);
        if (std::memcmp(type, entrytype(entry), 4) == 0)
            return static_cast<unsigned char>(code);
    }
    return 0;
}

bool haswildcard(const unsigned char* name) { return std::strpbrk(reinterpret_cast<const char*>(name), "*?:=") != nullptr; }

// --- operations -----------------------------------------------------------------------------

bool imagesubdir(const char*, const patterns&, char (&)[hostnamesize], bool& found)
{
    found = false; // an image has no subdirectories
    return true;
}

openresult openwrite(int channel, const char* path, const filespec& spec, bool replace)
{
    unsigned char code = typecode(spec.type);
    if (!code || haswildcard(spec.name)) {
        seterror(dos::badname, 0);
        return openreply::failed;
    }
    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam))
        return openreply::failed;

    static const unsigned char anytype[] = "*";
    bool exists = false, oldclosed = false, busy = false;
    dirslot old{}, freeslot{};
    unsigned char oldentry[entrysize]; // the walk's sector buffer moves on: the entry is kept here
    bool havefree = false;
    unsigned used = 0;
    sectorref last{};
    bool read = walkimage(
        d,
        [&](const dirslot& slot, sectordata&) {
            if (slot.bytes[e_type] == 0x00) {
                if (!havefree)
                    freeslot = slot, havefree = true;
                return false;
            }
            ++used;
            if (!entrymatches(slot.bytes, spec.name, anytype))
                return false;
            busy = busy || fileopenon(d, slot);
            if (!exists) {
                std::memcpy(oldentry, slot.bytes, entrysize);
                old = {slot.where, slot.index, oldentry}, exists = true;
                oldclosed = slot.bytes[e_type] & t_closed;
            }
            return false;
        },
        &last);
    if (!read) {
        imageclose(d);
        return openreply::failed;
    }
    if (busy) { // another channel writes that file, or replaces it
        imageclose(d);
        seterror(dos::writefileopen, 0);
        return openreply::failed;
    }
    if (exists && (!replace || !oldclosed)) {
        imageclose(d);
        seterror(dos::exists, 0);
        return openreply::failed;
    }
    // A file is replaced only by one of its type, as a drive does: the old one stays.
    if (exists && (oldentry[e_type] & t_kindmask) != (code & t_kindmask)) {
        imageclose(d);
        seterror(dos::typemismatch, 0);
        return openreply::failed;
    }
    if (used >= d.kind->maxentries) {
        imageclose(d);
        seterror(dos::diskfull, 0);
        return openreply::failed;
    }

    // The file's first sector is taken with its entry, so that an unclosed entry always points
    // at a sector allocated to it: a full disk or a full directory refuses the SAVE here, with
    // no entry left. Written in the order that keeps the image sound at every step: the BAM,
    // the empty sector, a new directory sector and its link, and last the entry.
    sectorref first, fresh{};
    if (!allocfirst(*d.kind, bam, first)) {
        imageclose(d);
        seterror(dos::diskfull, 0);
        return openreply::failed;
    }
    marksector(*d.kind, bam, first.track, first.sector, false);
    if (!havefree) {
        if (!allocdirectory(*d.kind, bam, last, fresh)) {
            imageclose(d);
            seterror(dos::diskfull, 0);
            return openreply::failed;
        }
        marksector(*d.kind, bam, fresh.track, fresh.sector, false);
    }
    sectordata sector{}, empty{};
    empty[1] = 0x01;
    bool ok = writebam(d, bam) && putsector(d, first.track, first.sector, empty.data());
    if (ok && havefree) {
        ok = getsector(d, freeslot.where.track, freeslot.where.sector, sector.data());
    } else if (ok) {
        // A new directory sector: written empty, then linked.
        sectordata previous;
        sector[1] = 0xFF;
        ok = getsector(d, last.track, last.sector, previous.data()) &&
             putsector(d, fresh.track, fresh.sector, sector.data());
        previous[0] = fresh.track, previous[1] = fresh.sector;
        ok = ok && putsector(d, last.track, last.sector, previous.data());
        freeslot = {fresh, 0, nullptr};
    }
    unsigned char* e = sector.data() + freeslot.index * entrysize;
    if (ok) {
        std::memset(e + e_type, 0, entrysize - e_type);
        e[e_type] = code;
        e[e_start] = first.track, e[e_start + 1] = first.sector;
        std::memset(e + e_name, padding, 16);
        for (std::size_t i = 0; i < 16 && spec.name[i]; ++i)
            e[e_name + i] = spec.name[i];
        ok = putsector(d, freeslot.where.track, freeslot.where.sector, sector.data());
    }
    freeslot.bytes = e;
    if (!ok || !imagebindwrite(channel, d, path, freeslot, first, exists ? &old : nullptr)) {
        imageclose(d);
        return openreply::failed;
    }
    errtochannel15(0);
    return openreply::created;
}

openresult imageopenfile(int channel, const char* path, const filespec& spec, bool replace)
{
    if (!announceopen(channel, path, spec))
        return openreply::failed;
    if (spec.relative)
        return imagerelopen(channel, path, spec);
    if (spec.mode == 'W')
        return openwrite(channel, path, spec, replace);

    diskimage d;
    if (!imageopen(path, false, d))
        return openreply::failed;
    bool found = false, busy = false, relative = false;
    sectorref start{};
    dirslot entry{};
    bool read = walkimage(d, [&](const dirslot& slot, sectordata&) {
        if (!entrymatches(slot.bytes, spec.name, spec.type))
            return false;
        // A relative file opens by its name alone too, as one (its records, not its bytes).
        relative = (slot.bytes[e_type] & t_kindmask) == kindrel;
        if (relative)
            return true;
        // A file another channel writes, or replaces, is not read: 60, as a drive answers.
        busy = writeopenon(d, &slot);
        if (!busy && !(slot.bytes[e_type] & t_closed))
            return false;
        start = {slot.bytes[e_start], slot.bytes[e_start + 1]};
        entry = {slot.where, slot.index, nullptr};
        found = true;
        return true;
    });
    if (read && relative) {
        imageclose(d);
        return imagerelopen(channel, path, spec);
    }
    if (!read || !found || busy) {
        imageclose(d);
        if (read)
            seterror(busy ? dos::writefileopen : dos::notfound, 0);
        return openreply::failed;
    }
    imagebindread(channel, d, start, entry);
    errtochannel15(0);
    return openreply::opened;
}

// The header record of the BASIC listing: disk name and the five bytes of ID and DOS type.
listrecord headerline(const diskimage& d, const unsigned char* header)
{
    listrecord r = basicheader;
    for (std::size_t i = 0; i < titlelimit; ++i)
        r[titleat + i] = shown(header[d.kind->nameat + i]);
    for (std::size_t i = 0; i < headertaillimit; ++i)
        r[headertailat + i] = shown(header[d.kind->idat + i]);
    return r;
}

openresult imagelistbasic(int channel, const char* path, const patterns& want)
{
    diskimage d;
    bamcopy bam;
    sectordata header;
    if (!imageopen(path, false, d))
        return notlisted(channel, path);
    if (!readbam(d, bam) || !getsector(d, d.kind->header.track, d.kind->header.sector, header.data())) {
        imageclose(d);
        return notlisted(channel, path);
    }
    listappend(channel, headerline(d, header.data()));
    bool read = walkimage(d, [&](const dirslot& slot, sectordata&) {
        if (slot.bytes[e_type] == 0x00)
            return false;
        unsigned char record[recordsize];
        imagerecord(slot.bytes, record);
        unsigned blocks = slot.bytes[e_blocks] | slot.bytes[e_blocks + 1] << 8;
        if (!passes(record, want) || !datepasses(want, entrystamp(slot.bytes)))
            return false;
        if (!roomforline(channel, want, 1))
            return true;
        listappend(channel, listingline(record, blocks, want, entrystamp(slot.bytes)));
        return false;
    });
    listappend(channel, closingline(blocksfree, freeblocks(*d.kind, bam)));
    imageclose(d);
    if (read)
        errtochannel15(0);
    return listed;
}

openresult imagelistraw(int channel, const char* path)
{
    diskimage d;
    sectordata header;
    if (!imageopen(path, false, d))
        return notlisted(channel, path);
    if (!getsector(d, d.kind->header.track, d.kind->header.sector, header.data())) {
        imageclose(d);
        return notlisted(channel, path);
    }
    listrecord top = rawheader;
    for (std::size_t i = 0; i < titlelimit; ++i)
        top[i] = shown(header[d.kind->nameat + i]);
    listappend(channel, &rawlead, 1);
    listappend(channel, top);
    bool read = walkimage(d, [&](const dirslot& slot, sectordata&) {
        if (slot.bytes[e_type] == 0x00)
            return false;
        unsigned char record[recordsize];
        imagerecord(slot.bytes, record);
        return !listappend(channel, record, recordsize);
    });
    imageclose(d);
    if (read)
        errtochannel15(0);
    return listed;
}

} // namespace

// CD into an image or an archive: the process goes to the host directory that holds the host
// file the path enters, the drive into the file and on along the path inside it.
void imagechdir(const char* path)
{
    char holder[hostpathsize];
    std::size_t length = std::strlen(path);
    std::memcpy(holder, path, length - 1);
    holder[length - 1] = 0;
    std::size_t hostfile = archiveprefix(holder);
    char* slash = nullptr;
    for (char* p = holder; *p && (!hostfile || p < holder + hostfile); ++p)
        if (*p == '/')
            slash = p;
    const char* inside = slash ? slash + 1 : holder;
    char entered[hostpathsize];
    std::strcpy(entered, inside);
    if (slash) {
        slash[1] = 0; // "/" stays the root
        if (host.chdir(holder) != 0) {
            errtochannel15(1);
            return;
        }
    }
    std::strcpy(currentimage, entered);
    errtochannel15(0);
}

bool announceopen(int channel, const char* path, const filespec& spec)
{
    char shownname[hostpathsize + hostnamesize];
    std::snprintf(shownname, sizeof shownname, "%s", path);
    appendascii(shownname, sizeof shownname, spec.name);
    lfprintf("Open [%d]: \"%s\": ", channel, shownname);
    if (spec.name[0])
        return true;
    seterror(dos::noname, 0);
    return false;
}

// Out one step: to the folder or archive that holds the one entered, or to the host directory.
void imageparent()
{
    char* slash = std::strrchr(currentimage, '/');
    if (slash)
        *slash = 0;
    else
        currentimage[0] = 0;
    errtochannel15(0);
}

namespace {

// An image has no subdirectories; one whose storage is read-only refuses MD and RD as it
// refuses every other write.
void nosubdirectories(const char* path)
{
    diskimage d;
    if (!imageopen(path, false, d))
        return;
    bool readonly = storagereadonly(d.s);
    imageclose(d);
    seterror(readonly ? dos::writeprotect : dos::unknowncommand, 0);
}

bool imagemkdir(const char* path, const unsigned char* name, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    nosubdirectories(path);
    return true;
}

bool imageremove(const char* path, const unsigned char* name, const unsigned char* type, int flag,
            char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    if (flag) {
        nosubdirectories(path);
        return true;
    }
    appendascii(logname, sizeof logname, reinterpret_cast<const unsigned char*>(","));
    appendascii(logname, sizeof logname, type);

    diskimage d;
    bamcopy bam;
    if (!openforwriting(path, d, bam))
        return true;
    // Nothing is scratched while a channel writes a file the pattern matches, or replaces one.
    bool busy = false;
    if (!walkimage(d, [&](const dirslot& slot, sectordata&) {
            busy = !(slot.bytes[e_type] & t_locked) && entrymatches(slot.bytes, name, type) && writeopenon(d, &slot);
            return busy;
        })) {
        imageclose(d);
        return true;
    }
    if (busy) {
        imageclose(d);
        seterror(dos::writefileopen, 0);
        return true;
    }
    // Each entry is cleared first and its chain freed after: a cut-off scratch leaves sectors
    // allocated that no file uses, never a file whose sectors are free.
    static sectorref chain[maxsectors];
    unsigned scratched = 0;
    bool failed = false;
    bool read = walkimage(d, [&](const dirslot& slot, sectordata& sector) {
        if ((slot.bytes[e_type] & t_locked) || !entrymatches(slot.bytes, name, type))
            return false;
        if (fileopenon(d, slot)) // read by a channel: left, as a drive leaves an open file
            return false;
        sectorref start{slot.bytes[e_start], slot.bytes[e_start + 1]};
        // A relative file's side sectors go with it (the super side sector heads their chain).
        bool relative = (slot.bytes[e_type] & t_kindmask) == kindrel;
        slot.bytes[e_type] = 0x00;
        if (!putsector(d, slot.where.track, slot.where.sector, sector.data())) {
            failed = true;
            return true;
        }
        ++scratched;
        const sectorref heads[] = {start, {slot.bytes[e_side], slot.bytes[e_side + 1]}};
        for (unsigned h = 0; h < (relative ? 2u : 1u); ++h) {
            unsigned blocks = 0;
            followchain(d, heads[h], chain, blocks);
            for (unsigned i = 0; i < blocks; ++i)
                if (!reservedtrack(*d.kind, chain[i].track))
                    marksector(*d.kind, bam, chain[i].track, chain[i].sector, true);
        }
        return false;
    });
    if (read && !failed && (scratched == 0 || writebam(d, bam)))
        seterror(dos::scratched, static_cast<int>(scratched));
    imageclose(d);
    return true;
}

} // namespace

const dirops imagedir = {
    imagesubdir, imageopenfile, imagelistbasic, imagelistraw, imagechdir, imageparent, imagemkdir, imageremove,
    imagerename, imagecopy, imagenewdisk, imagevalidate, imagelock,
};

void currentpath(char (&path)[hostpathsize])
{
    std::size_t length = std::strlen(currentimage);
    if (length == 0 || length + 2 > sizeof path) {
        path[0] = 0;
        return;
    }
    std::memcpy(path, currentimage, length);
    path[length] = '/';
    path[length + 1] = 0;
}

const dirops& opsfor(const char* path)
{
    std::size_t length = std::strlen(path);
    if (length < 2 || path[length - 1] != '/' || length > hostpathsize)
        return hostdir;
    char hostpath[hostpathsize];
    std::memcpy(hostpath, path, length - 1);
    hostpath[length - 1] = 0;
    struct stat status{};
    if (host.lstat(hostpath, &status) == 0 && S_ISREG(status.st_mode)) {
        const char* name = std::strrchr(hostpath, '/');
        const imagekind* kind = kindof(name ? name + 1 : hostpath, status.st_size);
        return kind ? *kind->ops : hostdir;
    }
    if (!archiveprefix(hostpath))
        return hostdir;
    // Inside an archive: a folder of a ZIP, or a member entered as its kind.
    archivespot spot;
    if (!archivewalk(hostpath, spot, false))
        return hostdir;
    const imagekind* kind = spot.infolder ? nullptr : kindof(spot.name, spot.size);
    storageclose(spot.s);
    if (spot.infolder)
        return zipdir;
    return kind ? *kind->ops : hostdir;
}
