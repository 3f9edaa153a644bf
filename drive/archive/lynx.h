// Lynx archives: a BASIC stub, a directory in PETSCII text (a line telling the directory's
// size in blocks and the signature, the count of files, then for each its name, blocks, type,
// a relative file's record length, and the bytes used in its last block), then the files one
// after another in 254-byte blocks, a relative file's side sectors before its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// What reading the directory found (ok: every file it counts, each inside the archive).
enum class lynxstatus : std::uint8_t {
    ok,
    notlynx,  // no BASIC stub leading to a signature line, or no count of files after it
    dircount, // the directory counts more files than it holds: those it holds are read
    toomany,  // more files than the caller's table holds: as many as it holds are read
    pastend,  // a file's blocks run past the end of the archive: it is cut, and marked
};
const char* lynxstatustext(lynxstatus status);

inline constexpr std::size_t lynxblock = 254;

struct lynxfile {
    unsigned char name[16];     // padded with 0xA0
    unsigned char type;         // as a directory entry's type bits: 0 DEL, 1 SEQ, 2 PRG, 3 USR, 4 REL
    unsigned blocks;            // as listed, a relative file's side sectors among them
    unsigned recordlength;      // a relative file's, else 0
    std::size_t offset, length; // its bytes (a relative file's records) in the archive
    bool cut;                   // its blocks run past the archive's end: length is what is there
};

// The directory of an archive of size bytes, read from head (its first bytes: the directory is
// looked for there only) into files; count gets the number read.
lynxstatus lynxread(std::span<const unsigned char> head, std::size_t size, std::span<lynxfile> files, unsigned& count);
