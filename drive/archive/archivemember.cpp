// The walk from a host path through archives to the file or folder it names.
#include "drive/archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "drive/archive/decoders.h"
#include "drive/archive/zipnames.h"
#include "drive/archive/zipread.h"
#include "drive/imagekinds.h"
#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/status.h"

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

bool zipnamed(const char* name)
{
    const imagekind* kind = kindof(name, 1LL << 40);
    return kind && kind->ops == &zipdir;
}

namespace {

// Append length bytes of text to out (a 0-ended text of size bytes), as far as they fit.
void appendpart(char* out, std::size_t size, const char* text, std::size_t length)
{
    std::size_t at = std::strlen(out);
    std::size_t n = std::min(length, size - 1 - at);
    std::memcpy(out + at, text, n);
    out[at + n] = 0;
}

void copypart(char* out, std::size_t size, const char* text, std::size_t length)
{
    out[0] = 0;
    appendpart(out, size, text, length);
}

bool notthere(archivespot& spot)
{
    storageclose(spot.s);
    seterror(dos::notfound, 0);
    return false;
}

// The member of the ZIP in spot.s whose path is wanted ("sub/disk1.d64"), or whether a folder
// of that path is there (a member for it, or members under it).
zipstatus findmember(const archivespot& spot, const char* wanted, zipmember& found, bool& file, bool& folder)
{
    std::span<const unsigned char> directory;
    unsigned count = 0;
    zipstatus status = zipdirectory(spot.s, directory, count);
    if (status != zipstatus::ok)
        return status;
    file = folder = false;
    std::size_t length = std::strlen(wanted);
    std::size_t at = 0;
    zipmember m;
    for (unsigned i = 0; i < count && zipnext(directory, at, m); ++i) {
        char name[hostpathsize];
        if (!zipmembername(m, name))
            continue;
        if (std::strncmp(name, wanted, length) != 0)
            continue;
        if (name[length] == 0 && !file) {
            found = m;
            file = true;
        } else if (name[length] == '/') {
            folder = true;
        }
    }
    return zipstatus::ok;
}

} // namespace

bool archivewalk(const char* hostpath, archivespot& spot, bool bytes)
{
    spot = archivespot{};
    std::size_t prefix = archiveprefix(hostpath);
    std::size_t length = std::strlen(hostpath);
    if (!prefix)
        prefix = length;
    char start[hostpathsize];
    if (prefix >= sizeof start) {
        seterror(dos::notfound, 0);
        return false;
    }
    std::memcpy(start, hostpath, prefix);
    start[prefix] = 0;
    const char* slash = std::strrchr(start, '/');
    const char* startname = slash ? slash + 1 : start;
    int fd = host.open(start, O_RDONLY, 0);
    if (fd < 0) {
        errtochannel15(1);
        return false;
    }
    spot.s = hoststorage(fd);
    if (!memberkeyof(start, "", spot.key))
        return notthere(spot);
    copypart(spot.shown, sizeof spot.shown, start, std::strlen(start));
    judgedname(startname, spot.name);
    if (!decodeif(startname, spot.key, spot.shown, spot.s))
        return false;

    // The components after the host file, one at a time: folders of the ZIP at hand, until one
    // is a member, whose bytes are the next file walked into.
    const char* rest = hostpath + prefix;
    while (*rest == '/')
        ++rest;
    while (*rest) {
        const char* end = std::strchr(rest, '/');
        std::size_t n = end ? static_cast<std::size_t>(end - rest) : std::strlen(rest);
        std::size_t at = std::strlen(spot.folder);
        if (!zipnamed(spot.name) || n == 0 || at + n + 2 > sizeof spot.folder)
            return notthere(spot);
        char wanted[hostpathsize];
        std::memcpy(wanted, spot.folder, at);
        std::memcpy(wanted + at, rest, n);
        wanted[at + n] = 0;
        zipmember m;
        bool file = false, folder = false;
        zipstatus status = findmember(spot, wanted, m, file, folder);
        if (status != zipstatus::ok) {
            ziperror(status, spot.shown, nullptr);
            storageclose(spot.s);
            return false;
        }
        bool last = rest[n] == 0 || (rest[n] == '/' && rest[n + 1] == 0);
        if (file && !bytes && last) {
            copypart(spot.name, sizeof spot.name, rest, n);
            spot.size = m.size;
            spot.infolder = false;
            return true;
        }
        if (file) {
            memberkey key = spot.key;
            std::size_t keyat = std::strlen(key.inner);
            if (keyat + (keyat ? 1 : 0) + at + n + 1 > sizeof key.inner)
                return notthere(spot);
            if (keyat)
                appendpart(key.inner, sizeof key.inner, "/", 1);
            appendpart(key.inner, sizeof key.inner, wanted, std::strlen(wanted));
            char shown[hostpathsize];
            copypart(shown, sizeof shown, spot.shown, std::strlen(spot.shown));
            int slot = cachefind(key);
            if (slot < 0) {
                zipstatus readable = zipreadable(m);
                if (readable != zipstatus::ok) {
                    ziperror(readable, shown, wanted);
                    storageclose(spot.s);
                    return false;
                }
                slot = cachemake(key, m.size);
                if (slot < 0) {
                    storageclose(spot.s);
                    return false;
                }
                zipstatus extracted = zipextract(spot.s, m, cachebytes(slot));
                if (extracted != zipstatus::ok) {
                    cachedrop(slot);
                    ziperror(extracted, shown, wanted);
                    storageclose(spot.s);
                    return false;
                }
            }
            storageclose(spot.s);
            memorystorage(slot, spot.s);
            spot.key = key;
            copypart(spot.shown, sizeof spot.shown, shown, std::strlen(shown));
            appendpart(spot.shown, sizeof spot.shown, "/", 1);
            appendpart(spot.shown, sizeof spot.shown, wanted, std::strlen(wanted));
            char componentname[hostnamesize];
            copypart(componentname, sizeof componentname, rest, n);
            judgedname(componentname, spot.name);
            spot.folder[0] = 0;
            spot.infolder = false;
            if (!decodeif(componentname, spot.key, spot.shown, spot.s))
                return false;
        } else if (folder) {
            std::memcpy(spot.folder, wanted, at + n);
            spot.folder[at + n] = '/';
            spot.folder[at + n + 1] = 0;
            spot.infolder = true;
        } else {
            return notthere(spot);
        }
        rest += n;
        while (*rest == '/')
            ++rest;
    }
    spot.size = spot.infolder ? 0 : storagesize(spot.s);
    return true;
}
