// The one walk over a host directory that every search and listing uses. It reads the names,
// orders them as the listing shows them (ignoring case, "." and ".." first), gives every entry
// the name and type it lists under (a PC64 file its own Commodore name; entries that would list
// alike each a marked name made from its own host name), and visits them in that order. The
// status of an entry is read only when the visitor asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/drive.h"

// A host path plus one host name: held whole, whatever the host's names.
inline constexpr std::size_t joinedpathsize = hostpathsize + 256;

// PC64 files: a 26-byte header before the Commodore file's own bytes.
inline constexpr std::size_t pc64headersize = 26;

struct walkentry {
    const char* hostname;     // the entry's own name on the host
    const char* joinedpath;   // directory path followed by hostname
    // createdirentry's record as far as the name tells it: the listed name and type, the hidden
    // flag and the kind bits of the attribute (0xC1 file, 0xC3 directory, 0xC4 link, 0x80 DEL).
    // entrystatus fills in the rest. The visitor may change its copy.
    unsigned char record[recordsize];
    long long size;           // the host's size, whole (entrystatus; the record's field has 32 bits)
    long long dataat;         // where the file's own bytes start: 26 in a PC64 file, else 0
    // The marked name that reaches an entry listed under its plain name (17 bytes, 0-ended),
    // when the walk was asked for a name that could be one; else nullptr.
    const unsigned char* alias;
    std::uint32_t slot;       // the walk's own
};

// Complete the record with the entry's status: permission bits, size (of the bytes after a
// PC64 header) and date. False when the status cannot be read, or the entry is no longer of
// the kind it was read as: the visitor skips it, as if it were not there.
bool entrystatus(walkentry& entry);

// Walk the directory at path ("" is the current directory) in the listing's order, calling
// visit(context, entry) for each entry, until visit returns true. searched, the name a search
// looks for (or nullptr), lets the walk give the entries their marked names too when it could
// be one. Returns false, with errno telling why, when the directory cannot be opened. On true,
// *closeresult (when given) holds the result of closing the directory, failed also when the
// directory could not be read to its end (ENOMEM when its names do not fit in memory, logged).
// Walks do not nest.
bool walkdir(const char* path, bool (*visit)(void* context, walkentry& entry), void* context,
             int* closeresult = nullptr, const unsigned char* searched = nullptr);

// Names that come from elsewhere than a host directory (a folder inside an archive): the walk
// takes them from the source, with the same listed names, marks and order as a host folder's;
// entries are told apart by the order they were given in (their index).
struct namesource {
    // Give every name of the folder to add (its file-type bits: S_IFREG or S_IFDIR); add returns
    // false when memory runs out. 0, or the error that cut the names short.
    int (*readnames)(void* context, bool (*add)(const char* name, unsigned mode));
    // The header of a PC64-named file; false when it has none.
    bool (*pc64header)(void* context, std::uint32_t index, unsigned char (&header)[pc64headersize]);
    // The status of an entry, as lstat gives a host file's.
    bool (*status)(void* context, std::uint32_t index, struct stat& status);
    void* context;
};
// Walk the names a source gives as walkdir walks a host directory's; path is only shown.
bool walknames(const char* path, const namesource& source, bool (*visit)(void* context, walkentry& entry),
               void* context, int* closeresult = nullptr, const unsigned char* searched = nullptr);
template <class Visit>
bool walknames(const char* path, const namesource& source, Visit&& visit, int* closeresult = nullptr,
               const unsigned char* searched = nullptr)
{
    return walknames(
        path, source, [](void* context, walkentry& entry) { return (*static_cast<Visit*>(context))(entry); },
        &visit, closeresult, searched);
}

// The same for any callable: bool visit(walkentry&).
template <class Visit>
bool walkdir(const char* path, Visit&& visit, int* closeresult = nullptr, const unsigned char* searched = nullptr)
{
    return walkdir(
        path, [](void* context, walkentry& entry) { return (*static_cast<Visit*>(context))(entry); },
        &visit, closeresult, searched);
}

// Whether the entry's name field matches the pattern, or its marked name is the pattern
// exactly. Cuts the name field for the match.
bool namematches(walkentry& entry, const unsigned char* pattern);

// After a walk: whether a new entry listed as key (16 name and 3 type bytes, 0-padded) would
// list alike with one of the directory's: under its name, its marked name, or the plain name
// that entries listed alike have given up.
bool keytaken(const unsigned char (&key)[19]);

// Whether a file search with this name pattern may take the entry: a hidden entry (a host name
// with a leading '.', left out of the listing) only by a pattern that starts with the '.', so
// that "*" takes the first file the listing shows.
bool reachable(const walkentry& entry, const unsigned char* pattern);

// The PC64 header of a host file, read whole: false when the file has none.
bool readpc64header(const char* hostpath, unsigned char (&header)[pc64headersize]);
