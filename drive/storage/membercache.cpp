// The member cache: a few slots, each a buffer that holds one member's bytes.
#include "drive/storage/membercache.h"

#include <cstring>
#include <vector>

#include "platform/hostfs.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

struct cacheslot {
    bool used = false;
    memberkey key;
    std::vector<unsigned char> bytes;
    int holds = 0;
    unsigned long long lastuse = 0;
};

std::array<cacheslot, cacheslots> slots;
unsigned long long uses = 0;

bool samekey(const memberkey& a, const memberkey& b)
{
    return samefile(a.archive, b.archive) && a.size == b.size && a.modified == b.modified &&
           std::strcmp(a.inner, b.inner) == 0;
}

void forget(cacheslot& s)
{
    s.used = false;
    s.holds = 0;
    std::vector<unsigned char>().swap(s.bytes); // the memory goes back
}

std::size_t heldbytes()
{
    std::size_t total = 0;
    for (const auto& s : slots)
        if (s.used)
            total += s.bytes.size();
    return total;
}

} // namespace

int cachefind(const memberkey& key)
{
    for (int i = 0; i < cacheslots; ++i)
        if (slots[i].used && samekey(slots[i].key, key)) {
            ++slots[i].holds;
            slots[i].lastuse = ++uses;
            return i;
        }
    // A slot of the same member of an older form of the archive is of no more use.
    for (auto& s : slots)
        if (s.used && s.holds == 0 && std::strcmp(s.key.inner, key.inner) == 0 && samefile(s.key.archive, key.archive))
            forget(s);
    return -1;
}

int cachemake(const memberkey& key, std::size_t length)
{
    // Room made by dropping the least recently used slots nobody holds.
    for (;;) {
        int free = -1, oldest = -1;
        for (int i = 0; i < cacheslots; ++i) {
            if (!slots[i].used && free < 0)
                free = i;
            if (slots[i].used && slots[i].holds == 0 && (oldest < 0 || slots[i].lastuse < slots[oldest].lastuse))
                oldest = i;
        }
        if (free >= 0 && heldbytes() + length <= cachebudget) {
            cacheslot& s = slots[free];
            s.used = true;
            s.key = key;
            s.holds = 1;
            s.lastuse = ++uses;
            s.bytes.assign(length, 0);
            return free;
        }
        if (oldest < 0) {
            seterror(dos::nochannel, 0);
            return -1;
        }
        forget(slots[oldest]);
    }
}

void cachedrop(int slot) { forget(slots[slot]); }

std::span<unsigned char> cachebytes(int slot) { return slots[slot].bytes; }

fileid cacheidentity(int slot)
{
    // The archive's volume, its index mixed with the member's path (FNV-1a): a member is never
    // taken for its archive nor for another member.
    const memberkey& key = slots[slot].key;
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char* p = key.inner; *p; ++p)
        hash = (hash ^ static_cast<unsigned char>(*p)) * 0x100000001b3u;
    return {key.archive.volume, key.archive.index ^ hash ^ 0x8000000000000000u};
}

void cachehold(int slot)
{
    ++slots[slot].holds;
    slots[slot].lastuse = ++uses;
}

void cacherelease(int slot)
{
    if (slots[slot].holds > 0)
        --slots[slot].holds;
}

bool memberkeyof(const char* archivepath, const char* inner, memberkey& key)
{
    struct stat status{};
    if (host.lstat(archivepath, &status) != 0 || !fileidat(archivepath, key.archive) ||
        std::strlen(inner) >= sizeof key.inner)
        return false;
    key.size = status.st_size;
    key.modified = static_cast<long long>(status.st_mtime);
    std::strcpy(key.inner, inner);
    return true;
}
