// One storage under every image and tape archive: the bytes of a host file, or bytes held in
// memory (an archive member inflated, or what a decoder made of one). The image and tape code
// read and write through these functions only and never ask which kind they have; a storage
// in memory is read-only, and its write answers 26 WRITE PROTECT ON and changes nothing: that
// is the one place the refusal lives.
//
// How another kind plugs in: a reader that turns a file's bytes into an image's or a tape's
// bytes (a disk decoded from its track data, say) fills a slot of the member cache
// (drive/storage/membercache.h) with them and hands out a memory storage of that slot; the
// image code above then serves it as it serves a host file. A kind that is its own directory
// (an archive with a directory of its own) reads its bytes through storageread() and is a row
// of dirops; drive/archive/containers.h lists the rows by extension.
#pragma once

#include <cstddef>

#include "platform/fileid.h"

struct storage;

struct storageops {
    // count bytes at a byte offset: the count moved, or -1 with errno set (the host failed).
    long (*read)(const storage& s, void* out, std::size_t count, long long at);
    // The count written, or -1 with errno set: EROFS (told as 26) when the storage is read-only.
    long (*write)(const storage& s, const void* data, std::size_t count, long long at);
    long long (*size)(const storage& s); // -1 on failure
    // Which file it is: the host's identity of the file, or for bytes in memory one made from
    // the archive's identity and the member's place in it.
    bool (*identity)(const storage& s, fileid& out);
    void (*close)(storage& s);
};

struct storage {
    const storageops* ops = nullptr; // nullptr: nothing open
    int fd = -1;                     // a host file
    int slot = -1;                   // bytes in memory: the member cache's slot, held while open
};

// Open what a host path (no closing '/') names: a host file, or, where the path goes on past
// a host file that is an archive, the member it leads to (inflated, kept in the member cache).
// write: for writing; a member answers 26. False with the error channel set.
bool storageopen(const char* hostpath, bool write, storage& s);
// A storage of a host file already open on fd (closed with the storage).
storage hoststorage(int fd);
// A storage of the bytes a member cache slot holds (the slot held until the close).
void memorystorage(int slot, storage& s);
void storageclose(storage& s);

inline long storageread(const storage& s, void* out, std::size_t count, long long at)
{
    return s.ops->read(s, out, count, at);
}
inline long storagewrite(const storage& s, const void* data, std::size_t count, long long at)
{
    return s.ops->write(s, data, count, at);
}
// Exactly count bytes from at; false with the error channel set: the host's error, or a read error
// for bytes that are not there (a file cut short behind the server's back).
bool storagereadall(const storage& s, void* out, std::size_t count, long long at);
inline long long storagesize(const storage& s) { return s.ops->size(s); }
inline bool storageid(const storage& s, fileid& out) { return s.ops->identity(s, out); }
// True for a storage whose writes are all refused (bytes in memory).
bool storagereadonly(const storage& s);
