// The one walk over a host directory that every search and listing uses: join the path and
// the entry's name, lstat it, skip it when that fails, build its 32-byte record, visit it.
#pragma once

#include <cstddef>

#include "drive/drive.h"

// A host path plus one host name: held whole, whatever the host's names.
inline constexpr std::size_t joinedpathsize = hostpathsize + 256;

struct walkentry {
    const char* hostname;     // the entry's own name on the host
    const char* joinedpath;   // directory path followed by hostname
    long long size;           // the host's size, whole (the record's size field has 32 bits)
    unsigned char record[32]; // createdirentry's record; the visitor may change its copy
};

// Walk the directory at path ("" is the current directory) in the host's order, calling
// visit(context, entry) for each entry whose lstat succeeds, until visit returns true.
// Returns false, with errno telling why, when the directory cannot be opened. On true,
// *closeresult (when given) holds the result of closing the directory.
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
