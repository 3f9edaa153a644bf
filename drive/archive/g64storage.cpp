// The G64 decoder's row: the file's bytes into a slot while they are decoded, the disk decoded
// into a buffer of the largest D64's size, then into a slot of the size it came to.
#include "drive/archive/g64storage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drive/archive/g64.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// The longest G64: its header and tables, and 84 half tracks of the longest track taken.
constexpr long long longestg64 = 12 + 84 * 8 + 84 * (2 + static_cast<long long>(g64longesttrack));
// The decoded disk, before it is known how large a slot it takes.
std::array<unsigned char, g64decodedmax> decoded;

bool refuse(const char* shown, const char* why)
{
    lfprintf("The G64 \"%s\" cannot be read: %s.\n", shown, why);
    seterror(dos::readerror, 0);
    return false;
}

} // namespace

void g64decodedname(const char* name, char (&out)[hostnamesize])
{
    const char* dot = std::strrchr(name, '.');
    std::size_t length = std::min(dot ? static_cast<std::size_t>(dot - name) : std::strlen(name), sizeof out - 5);
    std::memcpy(out, name, length);
    std::memcpy(out + length, ".d64", 5);
}

bool g64decodeinto(const storage& from, const memberkey& key, const char* shown, int& slot)
{
    long long size = storagesize(from);
    if (size < 0 || size > longestg64)
        return refuse(shown, size < 0 ? "its size is unknown" : "larger than any G64");
    memberkey rawkey = key;
    std::size_t length = std::strlen(rawkey.inner);
    if (length + 2 > sizeof rawkey.inner)
        return refuse(shown, "its path is too long");
    rawkey.inner[length] = '\x02';
    rawkey.inner[length + 1] = 0;
    int raw = cachemake(rawkey, static_cast<std::size_t>(size));
    if (raw < 0)
        return false;
    std::span<unsigned char> file = cachebytes(raw);
    long got = storageread(from, file.data(), file.size(), 0);
    if (got != static_cast<long>(file.size())) {
        cachedrop(raw);
        if (got < 0) {
            errtochannel15(1);
            return false;
        }
        return refuse(shown, "shorter than it was a moment ago");
    }
    g64result r = g64decode(file, decoded.data());
    cachedrop(raw);
    if (r.status != g64status::ok)
        return refuse(shown, g64statustext(r.status));
    if (r.halftracks || r.syncless || r.badsectors)
        lfprintf("The G64 \"%s\" read as %u tracks: %u sectors with errors%s%s.\n", shown, r.tracks, r.badsectors,
                 r.halftracks ? ", data on half tracks left out" : "", r.syncless ? ", a track without sync marks" : "");
    slot = cachemake(key, r.size);
    if (slot < 0)
        return false;
    std::memcpy(cachebytes(slot).data(), decoded.data(), r.size);
    return true;
}
