// Relative files on a host directory, as PC64 .r00 files: the 26-byte header (its byte 25 the
// record length), then the records one after another. The channel's record logic is the
// shared one (drive/relchannel.cpp); this is its storage: each read and write goes to the host
// file at once (pread, pwrite), so an acknowledged record is in the system before its answer.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/host/dirwalk.h"
#include "drive/host/hostops.h"
#include "drive/host/nameforms.h"
#include "drive/relfile.h"
#include "platform/hostfs.h"
#include "state/log.h"
#include "state/status.h"

namespace {

constexpr long long recordsat = pc64headersize;
constexpr std::size_t lengthat = 25; // the header's record length

struct r00file {
    std::FILE* stream = nullptr; // owns fd, held for cutback; the records move by pread and pwrite
    int fd = -1;
    unsigned recordlength = 0;
    bool writable = false;
};
std::array<r00file, nchannels> r00s;

// Whole new records, 0xFF and then 0x00, to append from.
constexpr std::size_t patternrecords = 256;
unsigned char pattern[patternrecords * longestrecord];
unsigned patternlength = 0; // the record length the pattern holds

int fdof(int channel) { return r00s[channel].fd; }

bool r00read(int channel, std::uint32_t offset, unsigned char* out, std::size_t count)
{
    long got = host.pread(fdof(channel), out, count, recordsat + offset);
    if (got == static_cast<long>(count))
        return true;
    if (got < 0)
        errtochannel15(1);
    else
        seterror(dos::readerror, 0); // shorter than its records: cut behind the server's back
    return false;
}

bool r00write(int channel, std::uint32_t offset, const unsigned char* data, std::size_t count)
{
    if (!r00s[channel].writable) {
        seterror(dos::writeprotect, 0);
        return false;
    }
    // Cut into its header on the host: a write would leave 0x00 bytes where the header was,
    // and the file would no longer be a relative file.
    if (host.filesize(fdof(channel)) < recordsat) {
        lfprintf("The relative file lost its header on the host: the record is not written.\n");
        seterror(dos::diskchanged, 0);
        return false;
    }
    // The bytes it had, to put back if the host takes the new ones in part.
    unsigned char old[longestrecord];
    std::size_t keep = std::min(count, sizeof old);
    long had = host.pread(fdof(channel), old, keep, recordsat + offset);
    long put = host.pwrite(fdof(channel), data, count, recordsat + offset);
    if (put == static_cast<long>(count))
        return true;
    int error = put < 0 ? errno : ENOSPC;
    if (put > 0 && had == static_cast<long>(keep) &&
        host.pwrite(fdof(channel), old, keep, recordsat + offset) != static_cast<long>(keep))
        lfprintf("Couldn't put a record back after a short write.\n");
    errno = error;
    errtochannel15(1);
    return false;
}

// No room on the host is no room for the file: 52, as a full disk gives it.
void extendfailed(int error)
{
    bool noroom = error == ENOSPC || error == EFBIG;
#ifdef EDQUOT
    noroom = noroom || error == EDQUOT;
#endif
    if (noroom) {
        seterror(dos::filetoolarge, 0);
        return;
    }
    errno = error;
    errtochannel15(1);
}

bool r00extend(int channel, std::uint32_t wanted, std::uint32_t& records)
{
    r00file& f = r00s[channel];
    if (!f.writable) {
        seterror(dos::writeprotect, 0);
        return false;
    }
    if (wanted > mostrecords) {
        seterror(dos::filetoolarge, 0);
        return false;
    }
    long long size = host.filesize(fdof(channel));
    if (size < recordsat) {
        errno = size < 0 ? errno : EIO;
        errtochannel15(1);
        return false;
    }
    if (patternlength != f.recordlength) {
        for (std::size_t i = 0; i < patternrecords; ++i) {
            unsigned char* r = pattern + i * f.recordlength;
            r[0] = 0xFF;
            std::memset(r + 1, 0x00, f.recordlength - 1);
        }
        patternlength = f.recordlength;
    }
    // Whole records from the last whole one on: a part record at the end is no record.
    long long have = (size - recordsat) / f.recordlength;
    long long at = recordsat + have * f.recordlength, end = recordsat + static_cast<long long>(wanted) * f.recordlength;
    while (at < end) {
        auto count = static_cast<std::size_t>(std::min<long long>(end - at, patternrecords * f.recordlength));
        long put = host.pwrite(fdof(channel), pattern, count, at);
        if (put != static_cast<long>(count)) {
            int error = put < 0 ? errno : ENOSPC;
            if (host.cutback(f.stream, size) != 0) // the file as it was
                lfprintf("Couldn't cut the file back after a short write.\n");
            extendfailed(error);
            return false;
        }
        at += static_cast<long long>(count);
    }
    // Another channel on the file may have added more already.
    records = static_cast<std::uint32_t>(std::max<long long>(have, wanted));
    return true;
}

void r00close(int channel)
{
    host.fclose(r00s[channel].stream);
    r00s[channel] = r00file{};
    forgethostfile(channel);
}

// Another channel on the file, or the host, may have added records or cut them.
std::uint32_t r00held(int channel, std::uint32_t known)
{
    long long size = host.filesize(fdof(channel));
    if (size < recordsat)
        return known; // the read or write that follows tells what is wrong
    return static_cast<std::uint32_t>(std::min<long long>((size - recordsat) / r00s[channel].recordlength, mostrecords));
}

constexpr relstorage r00storage = {r00read, r00write, r00extend, r00close, r00held};

// Bind the channel to the open file, records from byte 26 on.
unsigned char bindr00(int channel, int fd, bool writable, unsigned recordlength, unsigned char reply)
{
    std::FILE* stream = host.fdopen(fd, writable ? "r+b" : "rb");
    if (!stream) {
        int error = errno;
        host.close(fd);
        errno = error;
        errtochannel15(1);
        return openreply::failed;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    long long size = host.filesize(fd);
    if (size < recordsat) {
        errno = size < 0 ? errno : EIO;
        int error = errno;
        host.fclose(stream);
        errno = error;
        errtochannel15(1);
        return openreply::failed;
    }
    r00s[channel] = {stream, fd, recordlength, writable};
    notehostfile(channel, fd, true); // records are read and written: open as a written file is
    relbind(channel, r00storage, recordlength, static_cast<std::uint32_t>((size - recordsat) / recordlength));
    errtochannel15(0);
    return reply;
}

} // namespace

bool r00named(const char* hostname)
{
    std::size_t length = std::strlen(hostname);
    return length >= 5 && hostname[length - 4] == '.' && std::toupper(static_cast<unsigned char>(hostname[length - 3])) == 'R';
}

unsigned char openr00(int channel, const char* hostpath, bool relative, unsigned asked)
{
    unsigned char header[pc64headersize];
    if (!readpc64header(hostpath, header)) {
        errno = errno ? errno : EIO;
        errtochannel15(1);
        return openreply::failed;
    }
    unsigned length = header[lengthat];
    // A header without a record length a record can have holds no records to reach.
    if (length == 0 || length > longestrecord) {
        seterror(dos::typemismatch, 0);
        return openreply::failed;
    }
    if (unsigned status = relopenstatus(relative, asked, true, true, length)) {
        seterror(status, 0);
        return openreply::failed;
    }
    // A file the server may not write is still read record by record.
    bool writable = true;
    int fd = host.open(hostpath, O_RDWR, 0);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        writable = false;
        fd = host.open(hostpath, O_RDONLY, 0);
    }
    if (fd < 0) {
        errtochannel15(1);
        return openreply::failed;
    }
    return bindr00(channel, fd, writable, length, openreply::opened);
}

bool freer00name(const char* path, const unsigned char* name, char (&hostname)[hostnamesize])
{
    char base[hostnamesize - 5] = ""; // room for ".rNN"
    appendhostform(base, sizeof base, name, true, false);
    for (int n = 0; n < 100; ++n) {
        std::snprintf(hostname, sizeof hostname, "%s.r%02d", base, n);
        char joined[joinedpathsize];
        std::snprintf(joined, sizeof joined, "%s%s", path, hostname);
        struct stat status{};
        if (host.lstat(joined, &status) != 0 && errno == ENOENT)
            return true;
    }
    return false;
}

unsigned char creater00(int channel, const char* hostpath, const unsigned char* name, unsigned recordlength)
{
    int fd = host.open(hostpath, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        errtochannel15(1);
        return openreply::failed;
    }
    unsigned char header[pc64headersize] = {'C', '6', '4', 'F', 'i', 'l', 'e', 0};
    std::size_t length = std::strlen(reinterpret_cast<const char*>(name));
    std::memcpy(header + 8, name, std::min<std::size_t>(length, namelimit));
    header[lengthat] = static_cast<unsigned char>(recordlength);
    if (host.pwrite(fd, header, sizeof header, 0) != static_cast<long>(sizeof header)) {
        int error = errno ? errno : ENOSPC;
        host.close(fd);
        host.unlink(hostpath); // a file without its header would list as no relative file
        errno = error;
        errtochannel15(1);
        return openreply::failed;
    }
    return bindr00(channel, fd, true, recordlength, openreply::created);
}

std::uint32_t relblocks(std::uint32_t datasectors)
{
    constexpr std::uint32_t perside = 120, sidesinagroup = 6;
    std::uint32_t sides = (datasectors + perside - 1) / perside;
    // More than one group of side sectors: a drive that holds such a file keeps a super side
    // sector too.
    return datasectors + sides + (sides > sidesinagroup ? 1 : 0);
}
