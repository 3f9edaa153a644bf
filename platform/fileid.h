// Which file an open descriptor or a path is, by the host's identity of the file rather than its
// name: a channel writing into a disk image checks that the image at its name is still the file
// it writes.
#pragma once

#include <cstdint>

struct fileid {
    std::uint64_t volume = 0; // device (POSIX) or volume serial number (Windows)
    std::uint64_t index = 0;  // inode or file index
};

inline bool samefile(const fileid& a, const fileid& b) { return a.volume == b.volume && a.index == b.index; }

// The identity of the file open on fd; false when the host cannot tell.
bool fileidof(int fd, fileid& out);
// The identity of the regular file that stands at path now, a link not followed; false when
// nothing, or something other than a regular file, stands there.
bool fileidat(const char* path, fileid& out);
// The same with its size in bytes, from the one look at it.
bool fileidat(const char* path, fileid& out, long long& size);
