// A Lynx archive entered as a directory, read-only: its files listed and loaded by their own
// names and types, a relative file's records read by P. Everything that would change it
// answers 26. The directory is read from the archive's first blocks for each request.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "drive/archive/lynx.h"
#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "drive/host/nameforms.h"
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "drive/listing.h"
#include "drive/relfile.h"
#include "drive/storage/storage.h"
#include "drive/tape/readonly.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t headlimit = 32 * 1024; // the longest directory read (129 blocks)
constexpr std::size_t mostfiles = 512;
constexpr unsigned char kindrel = 4;

struct lynx {
    storage s;
    long long size = 0;
    unsigned count = 0;
};
std::array<unsigned char, headlimit> head;
std::array<lynxfile, mostfiles> files;

bool openlynx(const char* path, lynx& l)
{
    char hostpath[hostpathsize];
    if (!openarchive(path, hostpath, l.s))
        return false;
    l.size = storagesize(l.s);
    if (l.size < 0) {
        errtochannel15(1);
        storageclose(l.s);
        return false;
    }
    auto want = static_cast<std::size_t>(std::min<long long>(l.size, headlimit));
    if (!storagereadall(l.s, head.data(), want, 0)) {
        storageclose(l.s);
        return false;
    }
    lynxstatus status = lynxread(std::span(head.data(), want),
                                 static_cast<std::size_t>(l.size), files, l.count);
    if (status == lynxstatus::notlynx) {
        storageclose(l.s);
        lfprintf("The Lynx archive \"%s\" cannot be read: %s.\n", hostpath, lynxstatustext(status));
        seterror(dos::readerror, 0);
        return false;
    }
    if (status != lynxstatus::ok)
        lfprintf("The Lynx archive \"%s\" is damaged: %s; %u files read.\n", hostpath, lynxstatustext(status), l.count);
    return true;
}

// The file as an image's directory entry would hold it: closed, its name, type and blocks.
void asentry(const lynxfile& f, unsigned char (&entry)[entrysize])
{
    std::memset(entry, 0, entrysize);
    entry[e_type] = static_cast<unsigned char>(t_closed | f.type);
    std::memcpy(entry + e_name, f.name, 16);
    unsigned blocks = std::min(f.blocks, 65535u);
    entry[e_blocks] = static_cast<unsigned char>(blocks), entry[e_blocks + 1] = static_cast<unsigned char>(blocks >> 8);
}

template <class Visit>
void eachfile(const lynx& l, Visit&& visit)
{
    for (unsigned i = 0; i < l.count; ++i) {
        unsigned char entry[entrysize], line[recordsize];
        asentry(files[i], entry);
        imagerecord(entry, line);
        if (visit(entry, line))
            return;
    }
}

// The archive's name as the listing's title: its host name without the extension.
void titleof(const char* path, unsigned char (&title)[titlelimit])
{
    std::size_t end = std::strlen(path) - 1; // the closing '/'
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/')
        --start;
    std::size_t stem = end;
    while (stem > start && path[stem] != '.')
        --stem;
    listedform(path + start, (stem > start ? stem : end) - start, true, true, title, titlelimit);
}

// --- relative files: their records straight from the archive, never written ------------------

struct lynxrecords {
    storage s;
    long long offset = 0, length = 0;
};
std::array<lynxrecords, nchannels> records;

bool recordsread(int channel, std::uint32_t offset, unsigned char* out, std::size_t count)
{
    const lynxrecords& r = records[channel];
    if (offset + static_cast<long long>(count) > r.length) {
        seterror(dos::readerror, 0);
        return false;
    }
    return storagereadall(r.s, out, count, r.offset + offset);
}
bool recordswrite(int, std::uint32_t, const unsigned char*, std::size_t)
{
    seterror(dos::writeprotect, 0);
    return false;
}
bool recordsextend(int, std::uint32_t, std::uint32_t&)
{
    seterror(dos::writeprotect, 0);
    return false;
}
void recordsclose(int channel)
{
    storageclose(records[channel].s);
    records[channel] = lynxrecords{};
}
constexpr relstorage lynxstorage = {recordsread, recordswrite, recordsextend, recordsclose};

// --- operations -----------------------------------------------------------------------------

openresult lynxopen(int channel, const char* path, const filespec& spec, bool replace)
{
    if (!announceopen(channel, path, spec))
        return openreply::failed;
    if (spec.mode == 'W' || replace) {
        seterror(dos::writeprotect, 0);
        return openreply::failed;
    }
    lynx l;
    if (!openlynx(path, l))
        return openreply::failed;
    for (unsigned i = 0; i < l.count; ++i) {
        unsigned char entry[entrysize];
        asentry(files[i], entry);
        if (!entrymatches(entry, spec.name, spec.type))
            continue;
        const lynxfile& f = files[i];
        bool isrel = f.type == kindrel;
        unsigned status = relopenstatus(spec.relative, spec.recordlength, true, isrel, f.recordlength);
        if (f.cut) {
            lfprintf("The file's blocks run past the end of the archive.\n");
            status = dos::readerror;
        } else if (isrel && (f.recordlength == 0 || f.recordlength > longestrecord))
            status = dos::typemismatch; // no record can be that long
        if (status) {
            storageclose(l.s);
            seterror(status, 0);
            return openreply::failed;
        }
        if (isrel) {
            records[channel] = {l.s, static_cast<long long>(f.offset), static_cast<long long>(f.length)};
            relbind(channel, lynxstorage, f.recordlength, static_cast<std::uint32_t>(f.length / f.recordlength));
        } else
            storagebind(channel, l.s, static_cast<long long>(f.offset), static_cast<long long>(f.length));
        errtochannel15(0);
        return openreply::opened;
    }
    storageclose(l.s);
    // A new relative file would be written into the archive.
    seterror(spec.relative ? dos::writeprotect : dos::notfound, 0);
    return openreply::failed;
}

openresult lynxlistbasic(int channel, const char* path, const patterns& want)
{
    lynx l;
    if (!openlynx(path, l))
        return notlisted(channel, path);
    unsigned char title[titlelimit];
    titleof(path, title);
    listappend(channel, basictitle(title, "  LNX"));
    listfiles(channel, want, [&](auto&& visit) { eachfile(l, visit); });
    storageclose(l.s);
    errtochannel15(0);
    return listed;
}

openresult lynxlistraw(int channel, const char* path)
{
    lynx l;
    if (!openlynx(path, l))
        return notlisted(channel, path);
    unsigned char title[titlelimit];
    titleof(path, title);
    listappend(channel, &rawlead, 1);
    listappend(channel, rawtitle(title));
    listrawfiles(channel, [&](auto&& visit) { eachfile(l, visit); });
    storageclose(l.s);
    errtochannel15(0);
    return listed;
}

// A directory made or removed would change the archive like any other write.
bool lynxmkdir(const char*, const unsigned char* name, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::writeprotect, 0);
    return true;
}

bool lynxremove(const char*, const unsigned char* name, const unsigned char* type, int flag,
                char (&logname)[hostnamesize])
{
    removedname(name, type, flag, logname);
    seterror(dos::writeprotect, 0);
    return true;
}

} // namespace

const dirops lynxdir = {
    readonlysubdir, lynxopen, lynxlistbasic, lynxlistraw, imagechdir, imageparent, lynxmkdir, lynxremove, readonlyrename,
    readonlycopy, readonlynewdisk, readonlyvalidate, readonlylock,
};
