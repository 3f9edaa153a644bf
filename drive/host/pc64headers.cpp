// The PC64 header store: an open-addressed table grown as folders need and kept, so that no
// request allocates once it has grown.
#include "drive/host/pc64headers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "drive/host/dirwalk.h"

namespace {

// A header read, kept by the file's directory and name with the stamp it had: while the stamp
// stays (or the host tells of no change in the directory), its bytes have not changed.
struct keptheader {
    std::uint64_t directory, namehash;
    hoststamp stamp;
    unsigned char name[namelimit]; // the Commodore name as the header holds it
    bool used, pc64;               // pc64 false: the file has no header
};
std::vector<keptheader> kept;
std::size_t keptcount = 0;
// More than this and the store starts again: files gone leave their headers behind.
constexpr std::size_t keptlimit = std::size_t{1} << 18;

std::uint64_t fnv64(const char* text, std::size_t length)
{
    std::uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < length; ++i)
        h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
    return h;
}

bool samestamp(const hoststamp& a, const hoststamp& b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
           a.changed == b.changed;
}

std::size_t keptplace(std::uint64_t directory, std::uint64_t namehash)
{
    std::uint64_t h = namehash ^ directory * 0x9E3779B97F4A7C15ull;
    std::size_t mask = kept.size() - 1;
    for (auto at = static_cast<std::size_t>(h ^ h >> 29) & mask;; at = (at + 1) & mask)
        if (!kept[at].used || (kept[at].namehash == namehash && kept[at].directory == directory))
            return at;
}

// Room for one more kept header; false when memory runs out (the header is then read each time).
bool keptroom()
{
    if (kept.size() && 2 * (keptcount + 1) <= kept.size())
        return true;
    if (keptcount >= keptlimit) {
        forgetpc64headers();
        return true;
    }
    std::vector<keptheader> old;
    try {
        old.resize(std::max<std::size_t>(1024, 2 * kept.size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    old.swap(kept);
    keptcount = 0;
    for (const keptheader& k : old)
        if (k.used) {
            kept[keptplace(k.directory, k.namehash)] = k;
            ++keptcount;
        }
    return true;
}

} // namespace

void forgetpc64headers()
{
    std::fill(kept.begin(), kept.end(), keptheader{});
    keptcount = 0;
}

bool pc64headername(std::uint64_t directory, bool quiet, const char* hostname, std::size_t length,
                    const hoststamp* stamp, const char* hostpath, unsigned char (&name)[namelimit])
{
    unsigned char header[pc64headersize];
    bool trusted = directory && quiet;
    if ((!trusted && !stamp) || !keptroom()) {
        if (!readpc64header(hostpath, header))
            return false;
        std::memcpy(name, header + 8, namelimit);
        return true;
    }
    hoststamp now = stamp ? *stamp : hoststamp{};
    std::uint64_t namehash = fnv64(hostname, length);
    keptheader& k = kept[keptplace(directory, namehash)];
    if (!k.used || (!trusted && !samestamp(k.stamp, now))) {
        keptcount += !k.used;
        k = keptheader{directory, namehash, now, {}, true, readpc64header(hostpath, header)};
        if (k.pc64)
            std::memcpy(k.name, header + 8, namelimit);
    }
    std::memcpy(name, k.name, namelimit);
    return k.pc64;
}
