// The numbers the client reads back: the status bytes of the open, read and write requests, and
// the drive's status codes on the error channel. Every layer names them from here.
#pragma once

#include <cstddef>
#include <cstdint>

// The open request's status byte.
namespace openreply {
enum : unsigned char {
    opened = 0x00,   // a file for reading, or a listing
    command = 0x02,  // the command channel; also sent at once when the directory cannot be opened
    created = 0x04,  // a file for writing
    failed = 0x06,   // the error channel says why
};
}

// The read request's status byte, after the data.
namespace readreply {
enum : unsigned char {
    more = 0x00,         // more remains (also a closed channel)
    endedexactly = 0x40, // the data ends with the block's last byte
    endpassed = 0x42,    // the block asked for more than remained
};
}

// The write request's acknowledgement and status byte.
namespace writereply {
enum : unsigned char {
    accepted = 0x00,
    refused = 0x02,
};
}

// The count field of a read reply carries the complement of the number of data bytes, so no reply
// carries more than this; a request of length 0 asks for that much.
inline constexpr std::size_t largestreply = 65535;
inline constexpr std::size_t replywanted(std::uint16_t length) { return length ? length : largestreply; }

// The drive's DOS status codes, the first field of the error channel's line.
namespace dos {
enum : unsigned {
    ok = 0,
    scratched = 1,
    partition = 2,
    readheader = 20, // an archive's headers that do not fit it
    readerror = 23, // also "CRC ERROR" for a damaged request
    writeprotect = 26,
    accessdenied = 27,
    diskchanged = 29,
    syntax = 30,
    unknowncommand = 31,
    badname = 33,
    noname = 34,
    pathnotfound = 39,
    recordnotpresent = 50,
    recordoverflow = 51,
    filetoolarge = 52,
    writefileopen = 60,
    notfound = 62,
    typemismatch = 64,
    exists = 63,
    noblock = 65,
    illegaltracksector = 66,
    nochannel = 70,
    direrror = 71,
    diskfull = 72,
    version = 73,
    hosterror = 80, // the host's own error number as its value
};
}
