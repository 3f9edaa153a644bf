// A tape archive (T64) entered as a directory, read-only: a 64-byte header and 32-byte
// records, each naming a file by its load address and where its bytes stand in the archive.
// Its files list and load as PRG files; SAVE, replace, scratch, rename, copy and N answer 26.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "drive/image/image.h"
#include "drive/image/imageops.h"
#include "drive/listing.h"
#include "drive/storage/storage.h"
#include "drive/tape/readonly.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::size_t recordat = 0x40, recordlength = 32, nameat = 0x28; // the name: 24 bytes
constexpr std::size_t maxrecords = 65535; // all a header can count
constexpr unsigned char padding = 0xA0;

// The archive as read for one request: header and records, and the offsets of the used
// records' data in ascending order, which bound each file by the one after it.
struct tape {
    storage s; // the archive: a host file or an archive member's bytes
    long long size = 0;
    unsigned char header[tapeheader];
    unsigned records = 0;
    unsigned offsets = 0;
};
unsigned char recordbytes[maxrecords * recordlength];
std::array<std::uint32_t, maxrecords> dataoffsets; // a record holds a 32-bit offset


const unsigned char* record(unsigned i) { return recordbytes + i * recordlength; }
bool used(const unsigned char* r) { return r[0] != 0; }
unsigned word(const unsigned char* p) { return p[0] | p[1] << 8; }
long long dataat(const unsigned char* r) { return r[8] | r[9] << 8 | r[10] << 16 | static_cast<long long>(r[11]) << 24; }

bool opentape(const char* path, tape& t)
{
    char hostpath[hostpathsize];
    if (!openarchive(path, hostpath, t.s))
        return false;
    t.size = storagesize(t.s);
    if (t.size < static_cast<long long>(tapeheader) ||
        storageread(t.s, t.header, tapeheader, 0) != static_cast<long>(tapeheader)) {
        storageclose(t.s);
        seterror(dos::notfound, 0); // changed on the host since the path was resolved
        return false;
    }
    // The record count the header gives (the entries used where the room is 0), as far as the
    // archive holds records.
    unsigned declared = t.header[0x22] | t.header[0x23] << 8;
    if (declared == 0)
        declared = t.header[0x24] | t.header[0x25] << 8;
    long long room = (t.size - static_cast<long long>(recordat)) / static_cast<long long>(recordlength);
    t.records = static_cast<unsigned>(std::min<long long>({declared, room, static_cast<long long>(maxrecords)}));
    long want = static_cast<long>(t.records * recordlength);
    if (want > 0 && storageread(t.s, recordbytes, static_cast<std::size_t>(want), recordat) != want) {
        storageclose(t.s);
        errtochannel15(1);
        return false;
    }
    t.offsets = 0;
    for (unsigned i = 0; i < t.records; ++i)
        if (used(record(i)))
            dataoffsets[t.offsets++] = static_cast<std::uint32_t>(dataat(record(i)));
    std::sort(dataoffsets.begin(), dataoffsets.begin() + t.offsets);
    return true;
}

// A file's length: its addresses tell it, but never past the next file's bytes nor the
// archive's end (archives carry wrong end addresses).
long long lengthof(const tape& t, unsigned i)
{
    const unsigned char* r = record(i);
    long long from = dataat(r);
    if (from < static_cast<long long>(recordat) || from >= t.size)
        return 0;
    const std::uint32_t* next = std::upper_bound(dataoffsets.data(), dataoffsets.data() + t.offsets, from,
                                                 [](long long v, std::uint32_t o) { return v < o; });
    long long bound = next < dataoffsets.data() + t.offsets ? std::min<long long>(*next, t.size) : t.size;
    unsigned start = word(r + 2), end = word(r + 4);
    long long length = bound - from;
    return end > start ? std::min<long long>(end - start, length) : length;
}

// The file as an image's directory entry would hold it: PRG, closed, its name and blocks.
void asentry(const tape& t, unsigned i, unsigned char (&entry)[entrysize])
{
    const unsigned char* r = record(i);
    std::memset(entry, 0, entrysize);
    entry[e_type] = t_closed | 0x02;
    std::size_t n = 16;
    while (n > 0 && (r[0x10 + n - 1] == ' ' || r[0x10 + n - 1] == padding))
        --n; // names are padded with spaces, or 0xA0
    std::memset(entry + e_name, padding, 16);
    std::memcpy(entry + e_name, r + 0x10, n);
    for (std::size_t k = 0; k < n; ++k)
        if (entry[e_name + k] == 0)
            entry[e_name + k] = ' '; // a name ends at its padding, never inside
    long long blocks = (lengthof(t, i) + 2 + 253) / 254;
    blocks = std::min<long long>(blocks, 65535);
    entry[e_blocks] = static_cast<unsigned char>(blocks), entry[e_blocks + 1] = static_cast<unsigned char>(blocks >> 8);
}

// Each file of the archive in order, as an image's directory entry and as a listing record;
// visit returns true to stop.
template <class Visit>
void eachfile(const tape& t, Visit&& visit)
{
    for (unsigned i = 0; i < t.records; ++i) {
        if (!used(record(i)))
            continue;
        unsigned char entry[entrysize], line[recordsize];
        asentry(t, i, entry);
        imagerecord(entry, line);
        if (visit(entry, line))
            return;
    }
}

// --- operations -----------------------------------------------------------------------------

openresult tapeopen(int channel, const char* path, const filespec& spec, bool replace)
{
    if (!announceopen(channel, path, spec))
        return openreply::failed;
    if (spec.mode == 'W' || replace) {
        seterror(dos::writeprotect, 0);
        return openreply::failed;
    }
    tape t;
    if (!opentape(path, t))
        return openreply::failed;
    for (unsigned i = 0; i < t.records; ++i) {
        unsigned char entry[entrysize];
        if (!used(record(i)))
            continue;
        asentry(t, i, entry);
        if (entrymatches(entry, spec.name, spec.type)) {
            if (spec.relative) { // a tape holds no relative files
                storageclose(t.s);
                seterror(dos::typemismatch, 0);
                return openreply::failed;
            }
            tapebind(channel, t.s, word(record(i) + 2), dataat(record(i)), lengthof(t, i));
            errtochannel15(0);
            return openreply::opened;
        }
    }
    storageclose(t.s);
    // A new relative file would be written into the archive.
    seterror(spec.relative ? dos::writeprotect : dos::notfound, 0);
    return openreply::failed;
}

openresult tapelistbasic(int channel, const char* path, const patterns& want)
{
    tape t;
    if (!opentape(path, t))
        return notlisted(channel, path);
    listappend(channel, basictitle(t.header + nameat, "  T64")); // the name cut to a disk name's 16 bytes
    listfiles(channel, want, [&](auto&& visit) { eachfile(t, visit); });
    storageclose(t.s);
    errtochannel15(0);
    return listed;
}

openresult tapelistraw(int channel, const char* path)
{
    tape t;
    if (!opentape(path, t))
        return notlisted(channel, path);
    listappend(channel, &rawlead, 1);
    listappend(channel, rawtitle(t.header + nameat));
    listrawfiles(channel, [&](auto&& visit) { eachfile(t, visit); });
    storageclose(t.s);
    errtochannel15(0);
    return listed;
}

bool tapemkdir(const char*, const unsigned char* name, char (&logname)[hostnamesize])
{
    appendascii(logname, sizeof logname, name);
    seterror(dos::unknowncommand, 0); // a tape has no subdirectories
    return true;
}

bool taperemove(const char*, const unsigned char* name, const unsigned char* type, int flag, char (&logname)[hostnamesize])
{
    removedname(name, type, flag, logname);
    seterror(flag ? dos::unknowncommand : dos::writeprotect, 0);
    return true;
}

} // namespace

const dirops tapedir = {
    readonlysubdir, tapeopen, tapelistbasic, tapelistraw, imagechdir, imageparent, tapemkdir, taperemove, readonlyrename,
    readonlycopy, readonlynewdisk, readonlyvalidate, readonlylock,
};
