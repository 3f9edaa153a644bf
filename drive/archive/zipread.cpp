// The ZIP and gzip readers over a storage.
#include "drive/archive/zipread.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "drive/storage/membercache.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr std::uint32_t endsignature = 0x06054b50, entrysignature = 0x02014b50, localsignature = 0x04034b50;
constexpr std::size_t endsize = 22, entrysize = 46, localsize = 30;
constexpr std::size_t longestcomment = 65535;
// Deflate makes at most about 1032 bytes of one; a member that claims more is not what it says.
constexpr std::uint64_t deflateratio = 1032;
// The most a central directory may take: 65535 members with names of a few hundred bytes.
constexpr std::size_t directorylimit = 8u << 20;

std::uint32_t le16(const unsigned char* p) { return p[0] | p[1] << 8; }
std::uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::array<unsigned char, endsize + longestcomment> tail;
std::vector<unsigned char> directorybytes; // grown to the largest directory read, and kept

// Bytes read in pieces of this size when inflating from a storage.
constexpr std::size_t inputsize = 16384;
std::array<unsigned char, inputsize> input;

// Inflate from storage bytes [from, from + packed) into out, exactly out.size() bytes wanted;
// whole: the stream must end there. windowbits: -15 raw deflate, 31 gzip.
zipstatus inflatefrom(const storage& s, long long from, long long packed, std::span<unsigned char> out, int windowbits,
                      bool whole)
{
    z_stream z{};
    if (inflateInit2(&z, windowbits) != Z_OK)
        return zipstatus::damaged;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    long long at = from, end = from + packed;
    zipstatus result = zipstatus::ok;
    for (;;) {
        if (z.avail_in == 0 && at < end) {
            std::size_t n = static_cast<std::size_t>(std::min<long long>(inputsize, end - at));
            long got = storageread(s, input.data(), n, at);
            if (got <= 0) {
                result = zipstatus::damaged;
                break;
            }
            at += got;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(got);
        }
        int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            if (z.avail_out != 0)
                result = zipstatus::damaged; // shorter than the archive says
            break;
        }
        if (r == Z_DATA_ERROR && windowbits > 0 && std::strstr(z.msg ? z.msg : "", "check")) {
            result = zipstatus::crc; // gzip's own CRC-32 or size trailer
            break;
        }
        if (r != Z_OK && r != Z_BUF_ERROR) {
            result = zipstatus::damaged;
            break;
        }
        if (z.avail_out == 0) {
            if (!whole)
                break;
            // All it should make is made: it must end now, with no byte more.
            unsigned char extra;
            z.next_out = &extra;
            z.avail_out = 1;
            do {
                if (z.avail_in == 0 && at < end) {
                    std::size_t n = static_cast<std::size_t>(std::min<long long>(inputsize, end - at));
                    long got = storageread(s, input.data(), n, at);
                    if (got <= 0)
                        break;
                    at += got;
                    z.next_in = input.data();
                    z.avail_in = static_cast<uInt>(got);
                }
                r = inflate(&z, Z_NO_FLUSH);
            } while (r == Z_OK && z.avail_out == 1 && (z.avail_in > 0 || at < end));
            if (r == Z_DATA_ERROR && windowbits > 0 && z.avail_out == 1)
                result = zipstatus::crc;
            else if (r != Z_STREAM_END || z.avail_out != 1)
                result = zipstatus::damaged; // more than it says, or no proper end
            break;
        }
        if (r == Z_BUF_ERROR && z.avail_in == 0 && at >= end) {
            result = zipstatus::damaged; // its bytes ran out before its end
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

} // namespace

zipstatus zipdirectory(const storage& s, std::span<const unsigned char>& directory, unsigned& count)
{
    long long size = storagesize(s);
    if (size < static_cast<long long>(endsize))
        return zipstatus::damaged;
    // The end record, searched back from the end: the last one whose comment reaches the end.
    // Most archives have no comment: a short tail is read first, the longest one only if needed.
    const unsigned char* end = nullptr;
    long long tailat = 0;
    for (std::size_t want : {std::size_t{1024}, tail.size()}) {
        std::size_t taillength = static_cast<std::size_t>(std::min<long long>(size, static_cast<long long>(want)));
        tailat = size - static_cast<long long>(taillength);
        if (storageread(s, tail.data(), taillength, tailat) != static_cast<long>(taillength))
            return zipstatus::damaged;
        for (std::size_t at = taillength - endsize + 1; at-- > 0;) {
            const unsigned char* p = tail.data() + at;
            if (le32(p) == endsignature && at + endsize + le16(p + 20) == taillength) {
                end = p;
                break;
            }
        }
        if (end || static_cast<long long>(taillength) == size)
            break;
    }
    if (!end)
        return zipstatus::damaged;
    std::uint32_t disk = le16(end + 4), cddisk = le16(end + 6), here = le16(end + 8), total = le16(end + 10);
    std::uint32_t cdsize = le32(end + 12), cdat = le32(end + 16);
    if (total == 0xFFFF || here == 0xFFFF || cdsize == 0xFFFFFFFF || cdat == 0xFFFFFFFF)
        return zipstatus::zip64;
    long long endat = tailat + (end - tail.data());
    if (disk != 0 || cddisk != 0 || here != total || static_cast<long long>(cdat) + cdsize > endat ||
        cdsize > directorylimit || static_cast<std::uint64_t>(total) * entrysize > cdsize)
        return zipstatus::damaged;
    if (directorybytes.size() < cdsize)
        directorybytes.resize(cdsize);
    if (cdsize > 0 && storageread(s, directorybytes.data(), cdsize, cdat) != static_cast<long>(cdsize))
        return zipstatus::damaged;
    directory = std::span<const unsigned char>(directorybytes.data(), cdsize);
    count = total;
    return zipstatus::ok;
}

bool zipnext(std::span<const unsigned char> directory, std::size_t& at, zipmember& m)
{
    if (at + entrysize > directory.size())
        return false;
    const unsigned char* p = directory.data() + at;
    if (le32(p) != entrysignature)
        return false;
    std::size_t namelength = le16(p + 28), extra = le16(p + 30), comment = le16(p + 32);
    std::size_t next = at + entrysize + namelength + extra + comment;
    if (next > directory.size())
        return false;
    std::uint32_t flags = le16(p + 8);
    m = zipmember{};
    m.name = p + entrysize;
    m.namelength = namelength;
    m.utf8 = flags & 0x0800;
    m.encrypted = flags & 0x0001;
    m.method = le16(p + 10);
    m.time = static_cast<std::uint16_t>(le16(p + 12));
    m.date = static_cast<std::uint16_t>(le16(p + 14));
    m.crc = le32(p + 16);
    m.packed = le32(p + 20);
    m.size = le32(p + 24);
    m.headerat = le32(p + 42);
    m.zip64 = m.packed == 0xFFFFFFFF || m.size == 0xFFFFFFFF || m.headerat == 0xFFFFFFFF;
    at = next;
    return true;
}

zipstatus zipreadable(const zipmember& m)
{
    if (m.encrypted)
        return zipstatus::encrypted;
    if (m.zip64)
        return zipstatus::zip64;
    if (m.method != 0 && m.method != 8)
        return zipstatus::method;
    if (m.size > memberlimit)
        return zipstatus::toolarge;
    if (m.method == 0 && m.packed != m.size)
        return zipstatus::damaged;
    if (m.method == 8 && m.size > static_cast<std::uint64_t>(m.packed) * deflateratio + 64)
        return zipstatus::toolarge;
    return zipstatus::ok;
}

zipstatus zipextract(const storage& s, const zipmember& m, std::span<unsigned char> out)
{
    zipstatus readable = zipreadable(m);
    if (readable != zipstatus::ok)
        return readable;
    if (out.size() > m.size)
        out = out.first(m.size);
    unsigned char local[localsize];
    long long size = storagesize(s);
    if (storageread(s, local, localsize, m.headerat) != static_cast<long>(localsize) || le32(local) != localsignature)
        return zipstatus::damaged;
    long long dataat = static_cast<long long>(m.headerat) + static_cast<long long>(localsize) + le16(local + 26) +
                       le16(local + 28);
    if (dataat + static_cast<long long>(m.packed) > size)
        return zipstatus::damaged;
    bool whole = out.size() == m.size;
    if (m.method == 0) {
        if (!out.empty() && storageread(s, out.data(), out.size(), dataat) != static_cast<long>(out.size()))
            return zipstatus::damaged;
    } else if (m.size > 0 || whole) {
        zipstatus inflated = inflatefrom(s, dataat, m.packed, out, -MAX_WBITS, whole);
        if (inflated != zipstatus::ok)
            return inflated;
    }
    if (whole && crc32(0, out.data(), static_cast<uInt>(out.size())) != m.crc)
        return zipstatus::crc;
    return zipstatus::ok;
}

zipstatus gunzipsize(const storage& s, std::uint32_t& size)
{
    long long length = storagesize(s);
    unsigned char head[3], trailer[4];
    if (length < 18 || storageread(s, head, 3, 0) != 3 || head[0] != 0x1F || head[1] != 0x8B)
        return zipstatus::damaged;
    if (head[2] != 8)
        return zipstatus::method;
    if (storageread(s, trailer, 4, length - 4) != 4)
        return zipstatus::damaged;
    size = le32(trailer);
    if (size > memberlimit || size > static_cast<std::uint64_t>(length) * deflateratio + 64)
        return zipstatus::toolarge;
    return zipstatus::ok;
}

zipstatus gunzip(const storage& s, std::span<unsigned char> out)
{
    return inflatefrom(s, 0, storagesize(s), out, MAX_WBITS + 16, true);
}

void ziperror(zipstatus status, const char* archive, const char* member)
{
    struct statusrow {
        zipstatus status;
        unsigned code;
        const char* why;
    };
    static constexpr statusrow rows[] = {
        {zipstatus::damaged, dos::readheader, "is damaged"},
        {zipstatus::encrypted, dos::typemismatch, "is encrypted"},
        {zipstatus::method, dos::typemismatch, "is compressed by a method other than deflate"},
        {zipstatus::zip64, dos::filetoolarge, "needs ZIP64 sizes"},
        {zipstatus::toolarge, dos::filetoolarge, "inflates past what a member may hold"},
        {zipstatus::crc, dos::readerror, "does not match its CRC-32"},
    };
    for (const auto& row : rows)
        if (row.status == status) {
            seterror(row.code, 0);
            if (member && *member)
                lfprintf("The archive \"%s\": its member \"%s\" %s.\n", archive, member, row.why);
            else
                lfprintf("The archive \"%s\" %s.\n", archive, row.why);
            return;
        }
}
