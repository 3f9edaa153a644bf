// The two storages: a host file read and written in place, and bytes held in memory.
#include "drive/storage/storage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "drive/archive/archive.h"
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

// The longest leading part of the path that is a host regular file, when it is not the whole
// path: where an archive is entered. Its length, or 0.
std::size_t archiveprefix(const char* hostpath)
{
    char prefix[hostpathsize];
    std::size_t length = std::strlen(hostpath);
    if (length >= sizeof prefix)
        return 0;
    for (std::size_t end = 1; end < length; ++end) {
        if (hostpath[end] != '/')
            continue;
        std::memcpy(prefix, hostpath, end);
        prefix[end] = 0;
        struct stat status{};
        if (host.lstat(prefix, &status) != 0)
            return 0;
        if (S_ISREG(status.st_mode))
            return end;
        if (!S_ISDIR(status.st_mode))
            return 0;
    }
    return 0;
}

} // namespace

bool storageopen(const char* hostpath, bool write, storage& s)
{
    s = storage{};
    std::size_t inarchive = archiveprefix(hostpath);
    if (inarchive) {
        char archivepath[hostpathsize];
        std::memcpy(archivepath, hostpath, inarchive);
        archivepath[inarchive] = 0;
        if (write) {
            seterror(dos::writeprotect, 0);
            return false;
        }
        return archivemember(archivepath, hostpath + inarchive + 1, s);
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
