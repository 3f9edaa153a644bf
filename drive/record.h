// The drive's 32-byte directory record: what the raw listing sends, what every kind of directory
// builds for an entry, and what searches and listings match and show. Its fields and its
// attribute byte, named once for every file that reads or builds one.
#pragma once

#include <cstddef>

inline constexpr std::size_t recordsize = 32; // one directory entry

// Fields: the name (16 bytes, 0-padded), the size in bytes (32 bits, low first), the flags, the
// attribute, the type (3 bytes, 0-padded) and the packed date.
inline constexpr std::size_t nameat = 0, namelimit = 16, sizeat = 16, flagsat = 20, attributeat = 24, typeat = 25,
                             typelimit = 3, dateat = 28;

// A date as a dated listing shows it; known is false for an entry that has none.
struct datestamp {
    bool known = false;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0; // year modulo 100, hour 0-23
};

// The flags byte: an entry the BASIC listing leaves out (a host name starting with '.').
inline constexpr unsigned char hiddenflag = 0x80;

// The attribute byte: bit 7 a closed file (clear: the listing's splat), bit 6 present (clear for
// a DEL entry), the owner's read, write and execute, and the kind in the low bits.
inline constexpr unsigned char attrclosed = 0x80, attrpresent = 0x40, attrread = 0x20, attrwrite = 0x10,
                               attrexecute = 0x08;
inline constexpr unsigned char kindmask = 0x07, kindfile = 0x01, kinddirectory = 0x03, kindlink = 0x04;
// A regular file: bit 7 and the file kind (links, directories and DEL entries never are one).
inline constexpr unsigned char regulartest = attrclosed | kindmask, regularfile = attrclosed | kindfile;
