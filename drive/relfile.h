// Relative files: fixed-length records reached by number. What a read of a record delivers,
// how a write fills it and where the channel stands are the same for every kind of directory
// that stores one (drive/relchannel.cpp); a kind supplies only the storage of the record bytes:
// inside a disk image a chain with side sectors, on a host directory a PC64 .r00 file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/channels.h"

inline constexpr unsigned longestrecord = 254;
inline constexpr std::uint32_t mostrecords = 65535; // the P command's record number is 16 bits

// The storage of one channel's relative file. Offsets count from the first byte of record 1;
// record n (from 1) begins at (n - 1) * record length. Each call is complete before it returns:
// what it wrote is in the host file. false: the error channel says why, and nothing was changed.
struct relstorage {
    // count bytes of records that exist, from offset, into out.
    bool (*read)(int channel, std::uint32_t offset, unsigned char* out, std::size_t count);
    // Overwrite count bytes of records that exist, from offset.
    bool (*write)(int channel, std::uint32_t offset, const unsigned char* data, std::size_t count);
    // Grow the file to hold at least `wanted` records, each new one 0xFF then 0x00 bytes, as a
    // drive does (it may add more, to fill the space it allocates); records is set to how many
    // the file holds after it. 52 when there is no room.
    bool (*extend)(int channel, std::uint32_t wanted, std::uint32_t& records);
    // Let the storage go: the channel is closed.
    void (*close)(int channel);
    // How many records the file holds now, when others may change it between requests (another
    // channel on it, the host); known when it cannot tell. None: only this channel changes it.
    std::uint32_t (*held)(int channel, std::uint32_t known) = nullptr;
};

// Bind the channel to a relative file of recordlength bytes a record that holds records
// records now, kept through storage, positioned at record 1.
void relbind(int channel, const relstorage& storage, unsigned recordlength, std::uint32_t records);

// What an open answers when it names a relative file (",L,", relative) or finds one (isrel),
// the same in every kind of directory: 0 when it goes on (found: open that file; else create
// one of recordlength bytes a record), else the status code, and the kind sets the error
// channel to it. A drive's answers: a file of the name that is no relative file 64 FILE TYPE
// MISMATCH; a length that differs from the file's 50 RECORD NOT PRESENT; a new file with no
// length 50, and with 255 (more than a sector's data holds) 51 OVERFLOW IN RECORD. An existing
// relative file opens by its name alone or with a length of 0.
unsigned relopenstatus(bool relative, unsigned recordlength, bool found, bool isrel, unsigned filelength);

// The channel kind of every relative file: reads give one record at a time, writes fill one.
extern const channelkind relfilechannel;
