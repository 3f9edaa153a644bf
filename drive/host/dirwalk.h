// The one walk over a host directory that every search and listing uses. It reads the names,
// orders them as the listing shows them (ignoring case, "." and ".." first), gives every entry
// the name and type it lists under (a PC64 file its own Commodore name; an entry that would
// list exactly as an earlier one a marked name of its own), and visits them in that order.
// The status of an entry is read only when the visitor asks for it.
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
    std::uint32_t slot;       // the walk's own
};

// Complete the record with the entry's status: permission bits, size (of the bytes after a
// PC64 header) and date. False when the status cannot be read, or the entry is no longer of
// the kind it was read as: the visitor skips it, as if it were not there.
bool entrystatus(walkentry& entry);

// Walk the directory at path ("" is the current directory) in the listing's order, calling
// visit(context, entry) for each entry, until visit returns true. Returns false, with errno
// telling why, when the directory cannot be opened. On true, *closeresult (when given) holds
// the result of closing the directory, failed also when the directory could not be read to
// its end. Walks do not nest.
bool walkdir(const char* path, bool (*visit)(void* context, walkentry& entry), void* context,
             int* closeresult = nullptr);

// The same for any callable: bool visit(walkentry&).
template <class Visit>
bool walkdir(const char* path, Visit&& visit, int* closeresult = nullptr)
{
    return walkdir(
        path, [](void* context, walkentry& entry) { return (*static_cast<Visit*>(context))(entry); },
        &visit, closeresult);
}

// Whether a file search with this name pattern may take the entry: a hidden entry (a host name
// with a leading '.', left out of the listing) only by a pattern that starts with the '.', so
// that "*" takes the first file the listing shows.
bool reachable(const walkentry& entry, const unsigned char* pattern);

// The PC64 header of a host file, read whole: false when the file has none.
bool readpc64header(const char* hostpath, unsigned char (&header)[pc64headersize]);
