// The shared walk over a host directory: the names read once into static buffers, ordered,
// given their listed names, then visited; a status is read only for the entries a visitor
// asks about, so a search beside many files costs little more than reading their names.
#include "drive/host/dirwalk.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "drive/host/hostops.h"
#include "drive/host/nameforms.h"
#include "drive/host/pc64headers.h"
#include "platform/hostfs.h"
#include "state/log.h"

namespace {

constexpr std::size_t keysize = namelimit + typelimit; // a listed name and type

// The mark before the number of an entry that lists alike with others: PETSCII's left arrow,
// which no host name lists with unless it was written so, typed with one key.
constexpr unsigned char mark = 0x5F;
// The numbers after the mark: made from the entry's own host name, so that other files coming
// and going never move a marked name to another file; this many make a clash of two rare.
constexpr std::uint32_t marknumbers = 99999;

enum : unsigned char {
    pc64file = 1, // a PC64 file: listed under its header's name (in pc64keys)
    renamed = 2,  // listed under its key from pc64keys or markkeys, not its host name's
    alike = 4,    // another entry lists under the same name and type
    marked = 8,   // given a marked name (in markkeys)
    stamped = 16, // a PC64-named file whose stamp was read (in stamps)
    rankbits = 0xC0, // "." first (0), ".." second (1), then the rest (2)
};
constexpr unsigned rankshift = 6;

// Small, as a big folder has many: the resident memory grows with them. Sorted in place into
// the listing's order, so that a slot's index is its place in the listing. The key it lists
// under is made from its host name when asked for (keyof); only the entries listed under
// another name keep theirs, in pc64keys and markkeys.
struct slot {
    // The first 10 bytes of the folded name, the first the most significant (0 past its end),
    // so that most comparisons of a sort are one or two integer comparisons; "." and ".." have
    // 0 and 1 in head, below every other name (whose first byte is never 0).
    std::uint64_t head;
    std::uint32_t nameat; // the host name in the arena, as read, 0-ended
    std::uint16_t low;
    std::uint8_t kind; // the file-type bits of the mode (from the reader or lstat), shifted down
    std::uint8_t flags;
};
constexpr std::size_t prefixbytes = 10;
constexpr unsigned kindshift = 12;
unsigned modeof(const slot& s) { return static_cast<unsigned>(s.kind) << kindshift; }
unsigned rankof(const slot& s) { return (s.flags & rankbits) >> rankshift; }

using namekey = std::array<unsigned char, keysize>;
using aliasname = std::array<unsigned char, namelimit + 1>;

// A key kept for a slot, by slot index (appended in the listing's order, so sorted by it).
struct keptkey {
    std::uint32_t slot;
    namekey key;
};
// A stamp read with the names, by the name's place in the arena (appended as read).
struct keptstamp {
    std::uint32_t nameat;
    hoststamp stamp;
};

// Grown to the largest directory walked, and kept: no allocation once they have grown.
std::vector<slot> slots;
std::vector<char> arena; // each name as read, 0-ended
std::vector<keptstamp> stamps;
std::vector<keptkey> pc64keys, markkeys;
std::vector<aliasname> aliases; // by slot, when the walk makes them
std::vector<namekey> givenup;   // the plain names of entries listed alike
// The names taken, by where their key is: a slot's, a given-up plain name's or an alias's, and
// six bits of the key's hash, so that most keys that only share a place are told apart without
// making the key of a slot.
std::vector<std::uint32_t> table;
constexpr std::uint32_t ingivenup = 0x80000000, inaliases = 0x40000000, tagbits = 0x3F000000,
                        indexbits = 0x00FFFFFF;
std::size_t count = 0, tablemask = 0;
bool walking = false;
const namesource* source = nullptr; // the walk's names come from it, else from the host
// For a source's names: each name's place in the arena, in the order the source gave them,
// which tells a slot's index for the source.
std::vector<std::uint32_t> sourceorder;

std::uint32_t sourceindex(const slot& s)
{
    auto at = std::lower_bound(sourceorder.begin(), sourceorder.end(), s.nameat);
    return static_cast<std::uint32_t>(at - sourceorder.begin());
}

// The growth of a buffer to hold needed elements; false (nothing changed) when memory runs out.
// The room is taken at twice the size, but only what is used is ever written, so that the
// resident memory follows the largest directory, not the room kept for the next.
template <class T>
bool fit(std::vector<T>& buffer, std::size_t needed)
{
    if (needed <= buffer.size())
        return true;
    try {
        if (needed > buffer.capacity())
            buffer.reserve(std::max(needed, 2 * buffer.capacity()));
        buffer.resize(needed);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// One more kept element; false when memory runs out.
template <class T>
bool keep(std::vector<T>& buffer, const T& value)
{
    try {
        buffer.push_back(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const char* nameof(const slot& s) { return arena.data() + s.nameat; }

// The folded name's bytes from..from+count (0 past its end), the first the most significant.
std::uint32_t prefixof(const char* name, std::size_t length, std::size_t from, std::size_t bytes = 4)
{
    std::uint32_t v = 0;
    for (std::size_t i = from; i < from + bytes; ++i)
        v = v << 8 | (i < length ? static_cast<unsigned char>(folded(name[i])) : 0u);
    return v;
}

// The folded names compared from a byte on, as strcmp compares.
int foldedcompare(const char* a, const char* b, std::size_t from)
{
    for (std::size_t i = from;; ++i) {
        auto x = static_cast<unsigned char>(folded(a[i])), y = static_cast<unsigned char>(folded(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

// By name ignoring case, as the Windows file system orders its directories (it compares upper
// case: '_' comes after the letters); names alike but for case by their bytes.
bool listsbefore(const slot& x, const slot& y)
{
    if (x.head != y.head)
        return x.head < y.head;
    if (x.low != y.low)
        return x.low < y.low;
    // The rest of the folded names, when both go on past the prefix (its last byte not 0).
    if ((x.low & 0xFF) && (y.low & 0xFF)) {
        int c = foldedcompare(nameof(x), nameof(y), prefixbytes);
        if (c)
            return c < 0;
    }
    return std::strcmp(nameof(x), nameof(y)) < 0;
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

// The walk's directory as the host's watch knows it (0: not watched), and whether the host has
// told of no change in it since its last walk: then its PC64 files need no stamps.
std::uint64_t directorytoken = 0;
bool directoryquiet = false;

// --- listed names ----------------------------------------------------------------------------

// The listed name and type a host name gives (0-padded).
void plainkey(const slot& s, unsigned char* key)
{
    unsigned char record[recordsize];
    direntname(nameof(s), S_ISDIR(modeof(s)), record, false);
    kindattribute(modeof(s), record);
    std::memset(key, 0, keysize);
    std::size_t n = 0;
    while (n < namelimit && record[n])
        ++n;
    std::memcpy(key, record, n);
    std::memcpy(key + namelimit, record + typeat, typelimit);
}

const unsigned char* keptfor(const std::vector<keptkey>& kept, std::uint32_t index)
{
    auto at = std::lower_bound(kept.begin(), kept.end(), index,
                               [](const keptkey& k, std::uint32_t i) { return k.slot < i; });
    return at != kept.end() && at->slot == index ? at->key.data() : nullptr;
}

// The key a slot lists under: its marked name, its PC64 header's, or its host name's (made into
// scratch).
const unsigned char* keyof(std::uint32_t index, namekey& scratch)
{
    const slot& s = slots[index];
    const unsigned char* kept = s.flags & marked ? keptfor(markkeys, index)
                                : s.flags & pc64file ? keptfor(pc64keys, index)
                                                     : nullptr;
    if (kept)
        return kept;
    plainkey(s, scratch.data());
    return scratch.data();
}

// The listed name and type of a PC64 file from its header, kept; false when memory runs out.
bool makepc64key(std::uint32_t index, char* joined, std::size_t pathlength)
{
    slot& s = slots[index];
    const char* name = nameof(s);
    const std::size_t length = std::strlen(name);
    if (!S_ISREG(modeof(s)) || !pc64named(name, length))
        return true;
    std::memcpy(joined + pathlength, name, length + 1);
    unsigned char header[namelimit];
    if (source) {
        unsigned char whole[pc64headersize];
        if (!source->pc64header(source->context, sourceindex(s), whole))
            return true;
        std::memcpy(header, whole + 8, namelimit);
    } else {
        const hoststamp* stamp = nullptr;
        if (s.flags & stamped) {
            auto at = std::lower_bound(stamps.begin(), stamps.end(), s.nameat,
                                       [](const keptstamp& k, std::uint32_t n) { return k.nameat < n; });
            if (at != stamps.end() && at->nameat == s.nameat)
                stamp = &at->stamp;
        }
        if (!pc64headername(directorytoken, directoryquiet, name, length, stamp, joined, header))
            return true; // no header: a plain host file of type P00
    }
    keptkey k{index, {}};
    std::size_t n = 0;
    for (; n < namelimit && header[n] != 0x00 && header[n] != 0xA0; ++n)
        k.key[n] = header[n];
    marksyntax(k.key.data(), namelimit);
    std::memcpy(k.key.data() + namelimit, pc64type(name[length - 3]), typelimit);
    if (!keep(pc64keys, k))
        return false;
    s.flags |= pc64file | renamed;
    return true;
}

std::uint32_t hashof(const unsigned char* key)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < keysize; ++i)
        h = (h ^ key[i]) * 16777619u;
    return h;
}

std::uint32_t tagof(const unsigned char* key) { return hashof(key) >> 2 & tagbits; }

// What the table holds for the key at index (with where it is, as ingivenup or inaliases).
std::uint32_t entryof(std::uint32_t index, const unsigned char* key) { return (index | tagof(key)) + 1; }

const unsigned char* keyat(std::uint32_t value, namekey& scratch)
{
    std::uint32_t index = (value - 1) & indexbits;
    if ((value - 1) & ingivenup)
        return givenup[index].data();
    return keyof(index, scratch);
}

// Where key stands in the table, or the free place where it would go; true when it stands.
bool lookup(const unsigned char* key, std::size_t& at)
{
    namekey scratch;
    const std::uint32_t hash = hashof(key), tag = hash >> 2 & tagbits;
    for (at = hash & tablemask;; at = (at + 1) & tablemask) {
        if (!table[at])
            return false;
        if (((table[at] - 1) & tagbits) != tag)
            continue;
        if ((table[at] - 1) & inaliases) {
            std::uint32_t index = (table[at] - 1) & indexbits;
            const aliasname& a = aliases[index];
            if (std::memcmp(a.data(), key, namelimit) == 0 &&
                std::memcmp(keyof(index, scratch) + namelimit, key + namelimit, typelimit) == 0)
                return true;
        } else if (std::memcmp(keyat(table[at], scratch), key, keysize) == 0)
            return true;
    }
}

// The first mark number of an entry: from its host name and kind alone.
std::uint32_t firstnumber(const slot& s)
{
    std::uint32_t h = 2166136261u;
    for (const char* c = nameof(s); *c; ++c)
        h = (h ^ static_cast<unsigned char>(*c)) * 16777619u;
    h = (h ^ (S_ISDIR(modeof(s)) ? 'd' : 'f')) * 16777619u;
    return h % marknumbers + 1;
}

// The marked name of a slot whose key is key: its listed name cut to leave room for the mark
// and the number, and the first number from its own that no listed name of the directory takes.
// The table place of the free name goes to at.
void markedname(const slot& s, const unsigned char* key, unsigned char (&candidate)[keysize], std::size_t& at)
{
    std::size_t length = 0;
    while (length < namelimit && key[length])
        ++length;
    for (std::uint32_t number = firstnumber(s);; number = number % marknumbers + 1) {
        char digits[12];
        std::size_t d = 0;
        for (std::uint32_t v = number; v; v /= 10)
            digits[d++] = static_cast<char>('0' + v % 10);
        std::size_t keepn = std::min(length, namelimit - 1 - d);
        std::memset(candidate, 0, keysize);
        std::memcpy(candidate, key, keepn);
        candidate[keepn] = mark;
        for (std::size_t i = 0; i < d; ++i)
            candidate[keepn + 1 + i] = static_cast<unsigned char>(digits[d - 1 - i]);
        std::memcpy(candidate + namelimit, key + namelimit, typelimit);
        if (!lookup(candidate, at))
            return;
    }
}

// Entries that would list under one name and type all list under marked names of their own;
// the plain name stays taken, so that no new file is made under it. Clashes of marks go by the
// listing's order. The same contents always give the same names. False when memory runs out.
bool assignmarks(bool withaliases)
{
    // Room for the listed names, the given-up ones and the aliases, at most half full.
    std::size_t size = 64;
    while (size < (withaliases ? 4 : 2) * count)
        size <<= 1;
    if (!fit(table, size))
        return false;
    tablemask = size - 1;
    std::fill(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(size), 0u);
    givenup.clear(); // keeps its memory
    markkeys.clear();
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[k];
        namekey own;
        const unsigned char* key = keyof(static_cast<std::uint32_t>(k), own);
        std::size_t at = 0;
        if (!lookup(key, at)) {
            table[at] = entryof(static_cast<std::uint32_t>(k), key);
            continue;
        }
        s.flags |= alike;
        any = true;
        if ((table[at] - 1) & ingivenup)
            continue;
        // The first of the family: its plain name is given up, but stays taken.
        slots[(table[at] - 1) & indexbits].flags |= alike;
        namekey plain;
        std::memcpy(plain.data(), key, keysize);
        if (!keep(givenup, plain))
            return false;
        table[at] = entryof(static_cast<std::uint32_t>(givenup.size() - 1) | ingivenup, key);
    }
    if (!any)
        return true;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[k];
        if (!(s.flags & alike))
            continue;
        namekey own;
        const unsigned char* key = keyof(static_cast<std::uint32_t>(k), own);
        keptkey m{static_cast<std::uint32_t>(k), {}};
        unsigned char candidate[keysize];
        std::size_t at = 0;
        markedname(s, key, candidate, at);
        std::memcpy(m.key.data(), candidate, keysize);
        if (!keep(markkeys, m))
            return false;
        s.flags |= marked | renamed;
        table[at] = entryof(static_cast<std::uint32_t>(k), candidate);
    }
    return true;
}

// The marked names of the entries that list under their plain names: a name read off a listing
// where an entry was one of several alike keeps reaching it once it is the only one.
bool assignaliases()
{
    if (!fit(aliases, count))
        return false;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[k];
        aliasname& a = aliases[k];
        a.fill(0);
        if ((s.flags & alike) || rankof(s) < 2)
            continue;
        namekey own;
        const unsigned char* key = keyof(static_cast<std::uint32_t>(k), own);
        unsigned char candidate[keysize];
        std::size_t at = 0;
        markedname(s, key, candidate, at);
        std::memcpy(a.data(), candidate, namelimit);
        table[at] = entryof(static_cast<std::uint32_t>(k) | inaliases, candidate);
    }
    return true;
}

// The slots in the listing's order, the PC64 files given their headers' names, the entries
// listed alike their marks. False when memory runs out.
bool orderedandnamed(char* joined, std::size_t pathlength, bool withaliases)
{
    std::sort(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(count),
              [](const slot& x, const slot& y) { return listsbefore(x, y); });
    pc64keys.clear();
    for (std::size_t k = 0; k < count; ++k)
        if (!makepc64key(static_cast<std::uint32_t>(k), joined, pathlength))
            return false;
    return assignmarks(withaliases) && (!withaliases || assignaliases());
}

// A search for a name that could be a marked one: no pattern, and the mark in it.
bool couldbemarked(const unsigned char* name)
{
    const char* text = reinterpret_cast<const char*>(name);
    return name && std::strchr(text, mark) && !std::strpbrk(text, "*?");
}

// The next slot, for a name of the kind that mode tells, its bytes put in the arena at used
// (room made for them).
slot& addslot(const char* name, std::size_t length, unsigned mode, std::size_t used)
{
    slot& s = slots[count++];
    s = slot{};
    s.kind = static_cast<std::uint8_t>((mode & S_IFMT) >> kindshift);
    unsigned rank = std::strcmp(name, ".") == 0 ? 0 : std::strcmp(name, "..") == 0 ? 1 : 2;
    s.flags = static_cast<std::uint8_t>(rank << rankshift);
    s.nameat = static_cast<std::uint32_t>(used);
    std::memcpy(arena.data() + used, name, length + 1);
    s.head = rank < 2 ? rank : std::uint64_t{prefixof(name, length, 0)} << 32 | prefixof(name, length, 4);
    s.low = static_cast<std::uint16_t>(prefixof(name, length, 8, 2));
    return s;
}

// Read every name of the directory into the slots; the reader's error, or 0.
int readnames(DIR* dir, char* joined, std::size_t pathlength)
{
    count = 0;
    stamps.clear();
    std::size_t used = 0;
    for (;;) {
        errno = 0; // readdir tells its end from its failure only by errno
        struct dirent* found = host.readdir(dir);
        if (!found)
            return errno;
        const char* name = found->d_name;
        std::size_t length = std::strlen(name);
        if (pathlength + length >= joinedpathsize || length > 0xFFFF)
            continue; // only a host with names past 255 bytes gets here
        if (count >= indexbits || used + length + 1 > 0xFFFFFFFFu || !fit(slots, count + 1) ||
            !fit(arena, used + length + 1))
            return ENOMEM; // told as a directory not read to its end
        unsigned mode = host.entrykind(dir, found);
        std::memcpy(joined + pathlength, name, length + 1);
        if (islogfile(joined, name) || savepartname(name))
            continue; // the server's own: no listing shows it and no name reaches it
        if (!mode) { // the reader cannot tell: the kind decides the listed name and type
            struct stat status{};
            if (host.lstat(joined, &status) != 0)
                continue;
            mode = static_cast<unsigned>(status.st_mode);
        }
        slot& s = addslot(name, length, mode, used);
        if (S_ISREG(modeof(s)) && pc64named(name, length) && !(directorytoken && directoryquiet)) {
            keptstamp stamp{s.nameat, {}};
            if (host.entrystamp(dir, found, joined, &stamp.stamp) && keep(stamps, stamp))
                s.flags |= stamped;
        }
        used += length + 1;
    }
}

// The source's names into the slots, as readnames takes a host directory's.
std::size_t arenaused = 0;
bool addname(const char* name, unsigned mode)
{
    std::size_t length = std::strlen(name);
    if (length >= 256)
        return true; // no host name is longer: it could not be reached
    if (count >= indexbits || !fit(slots, count + 1) || !fit(arena, arenaused + length + 1) ||
        !keep(sourceorder, static_cast<std::uint32_t>(arenaused)))
        return false;
    slot& s = addslot(name, length, mode, arenaused);
    s.flags = static_cast<std::uint8_t>(2u << rankshift);
    arenaused += length + 1;
    return true;
}

int readsourcenames()
{
    count = 0;
    stamps.clear();
    sourceorder.clear();
    arenaused = 0;
    return source->readnames(source->context, addname);
}

bool walkread(const char* path, char* joined, int readerror, int closed,
              bool (*visit)(void* context, walkentry& entry), void* context, int* closeresult,
              const unsigned char* searched);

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
    bool known = source ? source->status(source->context, sourceindex(s), status) : host.lstat(entry.joinedpath, &status) == 0;
    if (!known || (static_cast<unsigned>(status.st_mode) & S_IFMT) != modeof(s))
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

bool namematches(walkentry& entry, const unsigned char* pattern)
{
    entry.record[nameat + namelimit] = 0;
    if (matchname(entry.record, pattern))
        return true;
    return entry.alias && std::strcmp(reinterpret_cast<const char*>(entry.alias), reinterpret_cast<const char*>(pattern)) == 0;
}

bool keytaken(const unsigned char (&key)[19])
{
    std::size_t at = 0;
    return !table.empty() && lookup(key, at);
}

bool walkdir(const char* path, bool (*visit)(void* context, walkentry& entry), void* context,
             int* closeresult, const unsigned char* searched)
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
    directorytoken = host.dirwatch(*path ? path : ".", &directoryquiet);
    DIR* dir = host.opendir(*path ? path : ".");
    if (!dir)
        return false;
    walking = true;
    char joined[joinedpathsize];
    std::memcpy(joined, path, pathlength);
    int readerror = readnames(dir, joined, pathlength);
    int closed = host.closedir(dir);
    return walkread(path, joined, readerror, closed, visit, context, closeresult, searched);
}

bool walknames(const char* path, const namesource& from, bool (*visit)(void* context, walkentry& entry), void* context,
               int* closeresult, const unsigned char* searched)
{
    std::size_t pathlength = std::strlen(path);
    if (pathlength >= hostpathsize) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (walking) {
        errno = EBUSY;
        return false;
    }
    walking = true;
    source = &from;
    char joined[joinedpathsize];
    std::memcpy(joined, path, pathlength);
    int readerror = readsourcenames(); // a source has nothing to close: its error is the walk's
    bool walked = walkread(path, joined, readerror, 0, visit, context, closeresult, searched);
    source = nullptr;
    return walked;
}

namespace {

// The rest of a walk, once the names are read: order, listed names, marks, then the visits.
bool walkread(const char* path, char* joined, int readerror, int closed,
              bool (*visit)(void* context, walkentry& entry), void* context, int* closeresult,
              const unsigned char* searched)
{
    std::size_t pathlength = std::strlen(path);
    bool withaliases = couldbemarked(searched);
    if (readerror != ENOMEM && !orderedandnamed(joined, pathlength, withaliases))
        readerror = ENOMEM;
    if (readerror == ENOMEM) {
        lfprintf("Out of memory reading the directory \"%s\": %lu entries read.\n", path, static_cast<unsigned long>(count));
        count = 0; // no names that might be wrong: a listing of none, told as failed
        std::fill(table.begin(), table.end(), 0u); // and no name taken from an earlier walk
    }
    // A walk cut short by a read error is reported as a failed close, so a listing that
    // misses entries is never told as complete.
    if (readerror && closed == 0) {
        closed = -1;
        errno = readerror;
    }
    int closederror = errno;

    walkentry entry{};
    entry.joinedpath = joined;
    for (std::size_t k = 0; k < count; ++k) {
        const slot& s = slots[k];
        const char* name = nameof(s);
        std::memcpy(joined + pathlength, name, std::strlen(name) + 1);
        entry.hostname = joined + pathlength;
        entry.slot = static_cast<std::uint32_t>(k);
        direntname(name, S_ISDIR(modeof(s)), entry.record);
        unsigned char kind = kindattribute(modeof(s), entry.record);
        std::memset(entry.record + sizeat, 0, 4);
        std::memset(entry.record + dateat, 0, 4);
        entry.record[attributeat] = kind == attrclosed ? kind : static_cast<unsigned char>(attrpresent | kind);
        if (s.flags & renamed) {
            namekey scratch;
            const unsigned char* key = keyof(static_cast<std::uint32_t>(k), scratch);
            std::memcpy(entry.record, key, namelimit);
            std::memcpy(entry.record + typeat, key + namelimit, typelimit);
        }
        entry.alias = withaliases && aliases[k][0] ? aliases[k].data() : nullptr;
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

} // namespace
