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
    pc64file = 1, // a PC64 file: listed under its header's name
    renamed = 2,  // listed under key (a PC64 file, or one given a mark)
    alike = 4,    // another entry lists under the same name and type
};

// Small, as a big folder has many: the resident memory grows with them.
struct slot {
    std::uint32_t nameat;  // the host name in the arena; its folded copy follows its terminator
    std::uint32_t stampat; // a PC64-named file's stamp in stamps, else nostamp
    std::uint16_t length;
    unsigned char flags;
    unsigned char rank;         // "." first, ".." second, then the rest
    unsigned mode;              // the file-type bits, from the reader or from lstat
    unsigned char key[keysize]; // listed name (0-padded) and type (0-padded)
};
constexpr std::uint32_t nostamp = 0xFFFFFFFF;

// The order's key of a slot: its rank, then the first 16 bytes of its folded name as two
// numbers, so that most comparisons of a sort are two integer comparisons.
struct sortkey {
    std::uint64_t high, low;
    std::uint32_t slot, rank;
};

using namekey = std::array<unsigned char, keysize>;
using aliasname = std::array<unsigned char, namelimit + 1>;

// Grown to the largest directory walked, and kept: no allocation once they have grown.
std::vector<slot> slots;
std::vector<std::uint32_t> order;
std::vector<sortkey> sortkeys;
std::vector<char> arena; // each name twice: as read, and folded
std::vector<hoststamp> stamps;
std::size_t stampcount = 0;
std::vector<aliasname> aliases; // by slot, when the walk makes them
std::vector<namekey> givenup;   // the plain names of entries listed alike
// The names taken, by where their key is: a slot's, a given-up plain name's or an alias's.
std::vector<std::uint32_t> table;
constexpr std::uint32_t ingivenup = 0x80000000, inaliases = 0x40000000, indexbits = 0x3FFFFFFF;
std::size_t count = 0, tablemask = 0;
bool walking = false;
const namesource* source = nullptr; // the walk's names come from it, else from the host

// The growth of a buffer; false (nothing changed) when memory runs out.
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
        // A quarter more than asked, so that growing entry by entry costs a call now and then.
        buffer.resize(std::min(buffer.capacity(), std::max(needed, buffer.size() + buffer.size() / 4 + 64)));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const char* nameof(const slot& s) { return arena.data() + s.nameat; }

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
        int c = std::strcmp(nameof(x) + x.length + 1 + 16, nameof(y) + y.length + 1 + 16);
        if (c)
            return c < 0;
    }
    return std::strcmp(nameof(x), nameof(y)) < 0;
}

// The folded name's bytes from..from+8 (0 past its end), the first the most significant.
std::uint64_t prefixof(const slot& s, std::size_t from)
{
    const char* f = nameof(s) + s.length + 1;
    std::uint64_t v = 0;
    for (std::size_t i = from; i < from + 8; ++i)
        v = v << 8 | (i < s.length ? static_cast<unsigned char>(f[i]) : 0u);
    return v;
}

void sortslots()
{
    for (std::size_t i = 0; i < count; ++i)
        sortkeys[i] = {prefixof(slots[i], 0), prefixof(slots[i], 8), static_cast<std::uint32_t>(i), slots[i].rank};
    std::sort(sortkeys.begin(), sortkeys.begin() + static_cast<std::ptrdiff_t>(count), listsbefore);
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

// The walk's directory as the host's watch knows it (0: not watched), and whether the host has
// told of no change in it since its last walk: then its PC64 files need no stamps.
std::uint64_t directorytoken = 0;
bool directoryquiet = false;

// --- listed names ----------------------------------------------------------------------------

// The listed name and type of a slot, from its host name, or from its PC64 header.
void makekey(slot& s, char* joined, std::size_t pathlength)
{
    const char* name = nameof(s);
    unsigned char record[recordsize];
    direntname(name, S_ISDIR(s.mode), record, false);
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
    unsigned char header[namelimit];
    if (source) {
        unsigned char whole[pc64headersize];
        if (!source->pc64header(source->context, static_cast<std::uint32_t>(&s - slots.data()), whole))
            return;
        std::memcpy(header, whole + 8, namelimit);
    } else {
        const hoststamp* stamp = s.stampat == nostamp ? nullptr : &stamps[s.stampat];
        if (!pc64headername(directorytoken, directoryquiet, name, s.length, stamp, joined, header))
            return; // no header: a plain host file of type P00
    }
    std::memset(s.key, 0, keysize);
    for (n = 0; n < namelimit && header[n] != 0x00 && header[n] != 0xA0; ++n)
        s.key[n] = header[n];
    marksyntax(s.key, namelimit);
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

const unsigned char* keyat(std::uint32_t value)
{
    std::uint32_t index = (value - 1) & indexbits;
    if ((value - 1) & ingivenup)
        return givenup[index].data();
    return slots[index].key;
}

// Where key stands in the table, or the free place where it would go; true when it stands.
bool lookup(const unsigned char* key, std::size_t& at)
{
    for (at = hashof(key) & tablemask;; at = (at + 1) & tablemask) {
        if (!table[at])
            return false;
        if ((table[at] - 1) & inaliases) {
            const aliasname& a = aliases[(table[at] - 1) & indexbits];
            const slot& owner = slots[(table[at] - 1) & indexbits];
            if (std::memcmp(a.data(), key, namelimit) == 0 &&
                std::memcmp(owner.key + namelimit, key + namelimit, typelimit) == 0)
                return true;
        } else if (std::memcmp(keyat(table[at]), key, keysize) == 0)
            return true;
    }
}

// The first mark number of an entry: from its host name and kind alone.
std::uint32_t firstnumber(const slot& s)
{
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < s.length; ++i)
        h = (h ^ static_cast<unsigned char>(nameof(s)[i])) * 16777619u;
    h = (h ^ (S_ISDIR(s.mode) ? 'd' : 'f')) * 16777619u;
    return h % marknumbers + 1;
}

// The marked name of a slot: its listed name cut to leave room for the mark and the number, and
// the first number from its own that no listed name of the directory takes. The table place of
// the free name goes to at.
void markedname(const slot& s, unsigned char (&candidate)[keysize], std::size_t& at)
{
    std::size_t length = 0;
    while (length < namelimit && s.key[length])
        ++length;
    for (std::uint32_t number = firstnumber(s);; number = number % marknumbers + 1) {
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
    bool any = false;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[order[k]];
        std::size_t at = 0;
        if (!lookup(s.key, at)) {
            table[at] = order[k] + 1;
            continue;
        }
        s.flags |= alike;
        any = true;
        if ((table[at] - 1) & ingivenup)
            continue;
        // The first of the family: its plain name is given up, but stays taken.
        slots[table[at] - 1].flags |= alike;
        try {
            givenup.emplace_back();
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::memcpy(givenup.back().data(), s.key, keysize);
        table[at] = static_cast<std::uint32_t>(givenup.size() - 1) | ingivenup;
        ++table[at];
    }
    if (!any)
        return true;
    for (std::size_t k = 0; k < count; ++k) {
        slot& s = slots[order[k]];
        if (!(s.flags & alike))
            continue;
        unsigned char candidate[keysize];
        std::size_t at = 0;
        markedname(s, candidate, at);
        std::memcpy(s.key, candidate, keysize);
        s.flags |= renamed;
        table[at] = order[k] + 1;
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
        slot& s = slots[order[k]];
        aliasname& a = aliases[order[k]];
        a.fill(0);
        if ((s.flags & alike) || s.rank < 2)
            continue;
        unsigned char candidate[keysize];
        std::size_t at = 0;
        markedname(s, candidate, at);
        std::memcpy(a.data(), candidate, namelimit);
        table[at] = (order[k] | inaliases) + 1;
    }
    return true;
}

bool sortedandmarked(bool withaliases)
{
    sortslots();
    return assignmarks(withaliases);
}

// A search for a name that could be a marked one: no pattern, and the mark in it.
bool couldbemarked(const unsigned char* name)
{
    const char* text = reinterpret_cast<const char*>(name);
    return name && std::strchr(text, mark) && !std::strpbrk(text, "*?");
}

// Read every name of the directory into the slots; the reader's error, or 0.
int readnames(DIR* dir, char* joined, std::size_t pathlength)
{
    count = 0;
    stampcount = 0;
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
        if (count >= indexbits || !fit(slots, count + 1) || !fit(arena, used + 2 * (length + 1)))
            return ENOMEM; // told as a directory not read to its end
        slot& s = slots[count];
        s = slot{};
        s.stampat = nostamp;
        s.mode = host.entrykind(dir, found);
        std::memcpy(joined + pathlength, name, length + 1);
        if (islogfile(joined, name) || savepartname(name))
            continue; // the server's own: no listing shows it and no name reaches it
        if (!s.mode) { // the reader cannot tell: the kind decides the listed name and type
            struct stat status{};
            if (host.lstat(joined, &status) != 0)
                continue;
            s.mode = static_cast<unsigned>(status.st_mode) & S_IFMT;
        }
        if (S_ISREG(s.mode) && pc64named(name, length) && !(directorytoken && directoryquiet)) {
            hoststamp stamp{};
            if (host.entrystamp(dir, found, joined, &stamp) && fit(stamps, stampcount + 1)) {
                s.stampat = static_cast<std::uint32_t>(stampcount);
                stamps[stampcount++] = stamp;
            }
        }
        std::memcpy(arena.data() + used, name, length + 1);
        for (std::size_t i = 0; i <= length; ++i)
            arena[used + length + 1 + i] = folded(name[i]);
        s.nameat = static_cast<std::uint32_t>(used);
        s.length = static_cast<std::uint16_t>(length);
        s.rank = std::strcmp(name, ".") == 0 ? 0 : std::strcmp(name, "..") == 0 ? 1 : 2;
        used += 2 * (length + 1);
        ++count;
    }
}

// The source's names into the slots, as readnames takes a host directory's.
std::size_t arenaused = 0;
bool addname(const char* name, unsigned mode)
{
    std::size_t length = std::strlen(name);
    if (length >= 256)
        return true; // no host name is longer: it could not be reached
    if (count >= indexbits || !fit(slots, count + 1) || !fit(arena, arenaused + 2 * (length + 1)))
        return false;
    slot& s = slots[count];
    s = slot{};
    s.stampat = nostamp;
    s.mode = mode;
    std::memcpy(arena.data() + arenaused, name, length + 1);
    for (std::size_t i = 0; i <= length; ++i)
        arena[arenaused + length + 1 + i] = folded(name[i]);
    s.nameat = static_cast<std::uint32_t>(arenaused);
    s.length = static_cast<std::uint16_t>(length);
    s.rank = 2;
    arenaused += 2 * (length + 1);
    ++count;
    return true;
}

int readsourcenames()
{
    count = 0;
    stampcount = 0;
    arenaused = 0;
    int error = source->readnames(source->context, addname);
    return error;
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
    bool known = source ? source->status(source->context, entry.slot, status) : host.lstat(entry.joinedpath, &status) == 0;
    if (!known || (static_cast<unsigned>(status.st_mode) & S_IFMT) != s.mode)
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
    int readerror = readsourcenames();
    int closed = readerror ? -1 : 0;
    bool walked = walkread(path, joined, readerror, closed, visit, context, closeresult, searched);
    source = nullptr;
    return walked;
}

namespace {

// The rest of a walk, once the names are read: listed names, order, marks, then the visits.
bool walkread(const char* path, char* joined, int readerror, int closed,
              bool (*visit)(void* context, walkentry& entry), void* context, int* closeresult,
              const unsigned char* searched)
{
    std::size_t pathlength = std::strlen(path);
    for (std::size_t i = 0; i < count; ++i)
        makekey(slots[i], joined, pathlength);
    bool withaliases = couldbemarked(searched);
    if (!readerror && (!fit(order, count) || !fit(sortkeys, count) || !sortedandmarked(withaliases) ||
                       (withaliases && !assignaliases())))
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
        const slot& s = slots[order[k]];
        const char* name = nameof(s);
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
        entry.alias = withaliases && aliases[order[k]][0] ? aliases[order[k]].data() : nullptr;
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
