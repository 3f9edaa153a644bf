// The shared walk over a host directory: the names read once into static buffers, ordered,
// given their listed names, then visited; a status is read only for the entries a visitor
// asks about, so a search beside many files costs little more than reading their names.
#include "drive/host/dirwalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/hostfs.h"

namespace {

constexpr std::size_t maxentries = 65536;
constexpr std::size_t arenasize = std::size_t{8} << 20; // each name twice: as read, and folded
constexpr std::size_t keysize = namelimit + typelimit; // a listed name and type

// The mark before the number of an entry that would list as an earlier one: PETSCII's left
// arrow, which no host name lists with (the host's '_' lists as 0xA4), typed with one key.
constexpr unsigned char mark = 0x5F;

enum : unsigned char {
    pc64file = 1, // a PC64 file: listed under its header's name
    renamed = 2,  // listed under key (a PC64 file, or one given a mark)
    clashes = 4,  // an earlier entry lists under its name and type
};

// Small, as a big folder has many: the resident memory grows with them.
struct slot {
    std::uint32_t nameat; // the host name in the arena; its folded copy follows its terminator
    // With clashes the slot that holds the name and type; in that holder the next mark
    // number to try.
    std::uint32_t link;
    std::uint16_t length;
    unsigned char flags;
    unsigned char rank;         // "." first, ".." second, then the rest
    unsigned mode;              // the file-type bits, from the reader or from lstat
    unsigned char key[keysize]; // listed name (0-padded) and type (0-padded)
};

// The order's key of a slot: its rank, then the first 16 bytes of its folded name as two
// numbers, so that most comparisons of a sort are two integer comparisons.
struct sortkey {
    std::uint64_t high, low;
    std::uint32_t slot, rank;
};

slot slots[maxentries];
std::uint32_t order[maxentries];
sortkey sortkeys[maxentries];
char arena[arenasize];
std::uint32_t table[2 * maxentries]; // listed names and types taken: slot index + 1, 0 free
std::size_t count = 0, tablemask = 0;
bool walking = false;

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// By name ignoring case, as the Windows file system orders its directories (it compares upper
// case: '_' comes after the letters); names alike but for case by their bytes.
bool listsbefore(const sortkey& a, const sortkey& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.high != b.high)
        return a.high < b.high;
    if (a.low != b.low)
        return a.low < b.low;
    const slot& x = slots[a.slot];
    const slot& y = slots[b.slot];
    if (x.length >= 16 && y.length >= 16) { // the rest of the folded names
        int c = std::strcmp(arena + x.nameat + x.length + 1 + 16, arena + y.nameat + y.length + 1 + 16);
        if (c)
            return c < 0;
    }
    return std::strcmp(arena + x.nameat, arena + y.nameat) < 0;
}

// The folded name's bytes from..from+8 (0 past its end), the first the most significant.
std::uint64_t prefixof(const slot& s, std::size_t from)
{
    const char* f = arena + s.nameat + s.length + 1;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        v = v << 8 | (i < s.length ? static_cast<unsigned char>(f[i]) : 0u);
    return v;
}

void sortslots()
{
    for (std::size_t i = 0; i < count; ++i)
        sortkeys[i] = {prefixof(slots[i], 0), prefixof(slots[i], 8), static_cast<std::uint32_t>(i), slots[i].rank};
    std::sort(sortkeys, sortkeys + count, listsbefore);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = sortkeys[i].slot;
}

// A host name of the form NAME.P00 (S, U or R, any two digits, either case).
bool pc64named(const char* name, std::size_t length)
{
    if (length < 5 || name[length - 4] != '.')
        return false;
    char letter = folded(name[length - 3]);
    bool digits = name[length - 2] >= '0' && name[length - 2] <= '9' && name[length - 1] >= '0' &&
                  name[length - 1] <= '9';
    return digits && (letter == 'P' || letter == 'S' || letter == 'U' || letter == 'R');
}

const char* pc64type(char letter)
{
    switch (folded(letter)) {
    case 'P':
        return "PRG";
    case 'S':
        return "SEQ";
    case 'U':
        return "USR";
    default:
        return "REL";
    }
}

// The listed name and type of a slot, from its host name, or from its PC64 header.
void makekey(slot& s, char* joined, std::size_t pathlength)
{
    const char* name = arena + s.nameat;
    unsigned char record[recordsize];
    direntname(name, S_ISDIR(s.mode), record);
    kindattribute(s.mode, record);
    std::memset(s.key, 0, keysize);
    std::size_t n = 0;
    while (n < namelimit && record[n])
        ++n;
    std::memcpy(s.key, record, n);
    std::memcpy(s.key + namelimit, record + typeat, typelimit);
    if (!S_ISREG(s.mode) || !pc64named(name, s.length))
        return;
    std::memcpy(joined + pathlength, name, s.length + 1u);
    unsigned char header[pc64headersize];
    if (!readpc64header(joined, header))
        return; // no header: a plain host file of type P00
    std::memset(s.key, 0, keysize);
    for (n = 0; n < namelimit && header[8 + n] != 0x00 && header[8 + n] != 0xA0; ++n)
        s.key[n] = header[8 + n];
    std::memcpy(s.key + namelimit, pc64type(name[s.length - 3]), typelimit);
    s.flags |= pc64file | renamed;
}

std::uint32_t hashof(const unsigned char* key)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < keysize; ++i)
        h = (h ^ key[i]) * 16777619u;
    return h;
}

// Where key stands in the table, or the free place where it would go; true when it stands.
bool lookup(const unsigned char* key, std::size_t& at)
{
    for (at = hashof(key) & tablemask;; at = (at + 1) & tablemask) {
        if (!table[at])
            return false;
        if (std::memcmp(slots[table[at] - 1].key, key, keysize) == 0)
            return true;
    }
}

// Every entry that would list under the name and type of an earlier one (in the listing's
// order) gets the name cut to leave room for the mark and the lowest number that makes it
// unlike every listed name of the directory. The same contents always give the same names.
void assignmarks()
{
    std::size_t size = 64;
    while (size < 2 * count)
        size <<= 1;
    tablemask = size - 1;
    std::memset(table, 0, size * sizeof table[0]);
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[order[k]];
        std::size_t at = 0;
        if (lookup(s.key, at)) {
            s.flags |= clashes;
            s.link = table[at] - 1;
            any = true;
        } else {
            table[at] = order[k] + 1;
            s.link = 1;
        }
    }
    if (!any)
        return;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[order[k]];
        if (!(s.flags & clashes))
            continue;
        slot& holder = slots[s.link];
        std::size_t length = 0;
        while (length < namelimit && s.key[length])
            ++length;
        unsigned char candidate[keysize];
        std::size_t at = 0;
        for (std::uint32_t number = holder.link;; ++number) {
            char digits[12];
            std::size_t d = 0;
            for (std::uint32_t v = number; v; v /= 10)
                digits[d++] = static_cast<char>('0' + v % 10);
            std::size_t keep = std::min(length, namelimit - 1 - d);
            std::memset(candidate, 0, keysize);
            std::memcpy(candidate, s.key, keep);
            candidate[keep] = mark;
            for (std::size_t i = 0; i < d; ++i)
                candidate[keep + 1 + i] = static_cast<unsigned char>(digits[d - 1 - i]);
            std::memcpy(candidate + namelimit, s.key + namelimit, typelimit);
            if (!lookup(candidate, at)) {
                holder.link = number + 1;
                break;
            }
        }
        std::memcpy(s.key, candidate, keysize);
        s.flags |= renamed;
        table[at] = order[k] + 1;
    }
}

// Read every name of the directory into the slots; the reader's error, or 0.
int readnames(DIR* dir, char* joined, std::size_t pathlength)
{
    count = 0;
    std::size_t used = 0;
    for (;;) {
        errno = 0; // readdir tells its end from its failure only by errno
        struct dirent* found = host.readdir(dir);
        if (!found)
            return errno;
        const char* name = found->d_name;
        std::size_t length = std::strlen(name);
        if (pathlength + length >= joinedpathsize)
            continue; // only a host with names past 255 bytes gets here
        if (count == maxentries || used + 2 * (length + 1) > arenasize)
            return ENOMEM; // told as a directory not read to its end
        slot& s = slots[count];
        s = slot{};
        s.mode = host.entrykind(dir, found);
        if (!s.mode) { // the reader cannot tell: the kind decides the listed name and type
            std::memcpy(joined + pathlength, name, length + 1);
            struct stat status{};
            if (host.lstat(joined, &status) != 0)
                continue;
            s.mode = static_cast<unsigned>(status.st_mode) & S_IFMT;
        }
        std::memcpy(arena + used, name, length + 1);
        for (std::size_t i = 0; i <= length; ++i)
            arena[used + length + 1 + i] = folded(name[i]);
        s.nameat = static_cast<std::uint32_t>(used);
        s.length = static_cast<std::uint16_t>(length);
        s.rank = std::strcmp(name, ".") == 0 ? 0 : std::strcmp(name, "..") == 0 ? 1 : 2;
        used += 2 * (length + 1);
        ++count;
    }
}

} // namespace

bool readpc64header(const char* hostpath, unsigned char (&header)[pc64headersize])
{
    int fd = host.open(hostpath, O_RDONLY, 0);
    if (fd < 0)
        return false;
    long got = host.pread(fd, header, sizeof header, 0);
    host.close(fd);
    return got == static_cast<long>(sizeof header) && std::memcmp(header, "C64File\0", 8) == 0;
}

bool reachable(const walkentry& entry, const unsigned char* pattern)
{
    return !(entry.record[flagsat] & hiddenflag) || pattern[0] == '.';
}

bool entrystatus(walkentry& entry)
{
    const slot& s = slots[entry.slot];
    struct stat status{};
    if (host.lstat(entry.joinedpath, &status) != 0 || (static_cast<unsigned>(status.st_mode) & S_IFMT) != s.mode)
        return false;
    unsigned char full[recordsize];
    createdirentry(entry.hostname, status, full);
    std::memcpy(entry.record + sizeat, full + sizeat, 4);
    entry.record[attributeat] = full[attributeat];
    std::memcpy(entry.record + dateat, full + dateat, 4);
    entry.size = static_cast<long long>(status.st_size);
    if (s.flags & pc64file) {
        long long data = std::max<long long>(static_cast<long long>(status.st_size) - pc64headersize, 0);
        auto size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data));
        for (std::size_t i = 0; i < 4; ++i)
            entry.record[sizeat + i] = static_cast<unsigned char>(size >> (8 * i));
    }
    return true;
}

bool walkdir(const char* path, bool (*visit)(void* context, walkentry& entry), void* context,
             int* closeresult)
{
    std::size_t pathlength = std::strlen(path);
    if (pathlength >= hostpathsize) { // not a host path: it would not leave room for a name
        errno = ENAMETOOLONG;
        return false;
    }
    if (walking) { // the slots hold one directory at a time
        errno = EBUSY;
        return false;
    }
    DIR* dir = host.opendir(*path ? path : ".");
    if (!dir)
        return false;
    walking = true;
    char joined[joinedpathsize];
    std::memcpy(joined, path, pathlength);
    int readerror = readnames(dir, joined, pathlength);
    int closed = host.closedir(dir);
    // A walk cut short by a read error is reported as a failed close, so a listing that
    // misses entries is never told as complete.
    if (readerror && closed == 0) {
        closed = -1;
        errno = readerror;
    }
    int closederror = errno;

    for (std::size_t i = 0; i < count; ++i)
        makekey(slots[i], joined, pathlength);
    sortslots();
    assignmarks();

    walkentry entry{};
    entry.joinedpath = joined;
    for (std::size_t k = 0; k < count; ++k) {
        const slot& s = slots[order[k]];
        const char* name = arena + s.nameat;
        std::memcpy(joined + pathlength, name, s.length + 1u);
        entry.hostname = joined + pathlength;
        entry.slot = order[k];
        direntname(name, S_ISDIR(s.mode), entry.record);
        unsigned char kind = kindattribute(s.mode, entry.record);
        std::memset(entry.record + sizeat, 0, 4);
        std::memset(entry.record + dateat, 0, 4);
        entry.record[attributeat] = kind == attrclosed ? kind : static_cast<unsigned char>(attrpresent | kind);
        if (s.flags & renamed) {
            std::memcpy(entry.record, s.key, namelimit);
            std::memcpy(entry.record + typeat, s.key + namelimit, typelimit);
        }
        entry.dataat = s.flags & pc64file ? static_cast<long long>(pc64headersize) : 0;
        if (visit(context, entry))
            break;
    }
    walking = false;
    if (closeresult)
        *closeresult = closed;
    errno = closederror;
    return true;
}
