// The two storages: a host file read and written in place, and bytes held in memory.
#include "drive/storage/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "drive/archive/archive.h"
#include "drive/archive/decoders.h"
#include "drive/drive.h"
#include "drive/storage/membercache.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

long hostread(const storage& s, void* out, std::size_t count, long long at)
{
    return host.pread(s.fd, out, count, at);
}
long hostwrite(const storage& s, const void* data, std::size_t count, long long at)
{
    return host.pwrite(s.fd, data, count, at);
}
long long hostsize(const storage& s) { return host.filesize(s.fd); }
bool hostidentity(const storage& s, fileid& out) { return fileidof(s.fd, out); }
void hostclose(storage& s)
{
    host.close(s.fd);
    s.fd = -1;
}

constexpr storageops hostfile = {hostread, hostwrite, hostsize, hostidentity, hostclose};

long memoryread(const storage& s, void* out, std::size_t count, long long at)
{
    std::span<unsigned char> bytes = cachebytes(s.slot);
    if (at < 0 || static_cast<unsigned long long>(at) >= bytes.size())
        return 0;
    std::size_t n = std::min(count, bytes.size() - static_cast<std::size_t>(at));
    std::memcpy(out, bytes.data() + at, n);
    return static_cast<long>(n);
}
long memorywrite(const storage&, const void*, std::size_t, long long)
{
    errno = EROFS; // told as 26, WRITE PROTECT ON
    return -1;
}
long long memorysize(const storage& s) { return static_cast<long long>(cachebytes(s.slot).size()); }
bool memoryidentity(const storage& s, fileid& out)
{
    out = cacheidentity(s.slot);
    return true;
}
void memoryclose(storage& s)
{
    cacherelease(s.slot);
    s.slot = -1;
}

constexpr storageops memory = {memoryread, memorywrite, memorysize, memoryidentity, memoryclose};

} // namespace

bool storageopen(const char* hostpath, bool write, storage& s)
{
    s = storage{};
    const char* slash = std::strrchr(hostpath, '/');
    const char* name = slash ? slash + 1 : hostpath;
    // Inside an archive, or a file read as other bytes (decoded): bytes in memory, read-only.
    if (archiveprefix(hostpath) || decoderfor(name)) {
        if (write) {
            seterror(dos::writeprotect, 0);
            return false;
        }
        archivespot spot;
        if (!archivewalk(hostpath, spot))
            return false;
        if (spot.infolder) {
            storageclose(spot.s);
            seterror(dos::notfound, 0);
            return false;
        }
        s = spot.s;
        return true;
    }
    s.fd = host.open(hostpath, write ? O_RDWR : O_RDONLY, 0);
    if (s.fd < 0) {
        if (write && (errno == EACCES || errno == EPERM || errno == EROFS))
            seterror(dos::writeprotect, 0);
        else
            errtochannel15(1);
        return false;
    }
    s.ops = &hostfile;
    return true;
}

storage hoststorage(int fd)
{
    storage s;
    s.ops = &hostfile;
    s.fd = fd;
    return s;
}

void memorystorage(int slot, storage& s)
{
    s = storage{};
    s.ops = &memory;
    s.slot = slot;
}

void storageclose(storage& s)
{
    if (s.ops)
        s.ops->close(s);
    s.ops = nullptr;
}

bool storagereadonly(const storage& s) { return s.ops == &memory; }

bool storagereadall(const storage& s, void* out, std::size_t count, long long at)
{
    long got = storageread(s, out, count, at);
    if (got == static_cast<long>(count))
        return true;
    if (got < 0)
        errtochannel15(1);
    else
        seterror(dos::readerror, 0);
    return false;
}
