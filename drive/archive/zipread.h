// The ZIP reader: the end record, the central directory and each member's local header, and
// the members' bytes (stored, or deflated and inflated by zlib), their CRC-32 checked. Every
// size and offset is checked against the archive before it is used, and a member never takes
// more than memberlimit bytes: a damaged or hostile archive gets a status, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "drive/storage/storage.h"

// What reading an archive or a member came to.
enum class zipstatus {
    ok,
    damaged,   // no end record, or a header or offset that does not fit the archive
    encrypted, // the member is encrypted
    method,    // stored and deflated only
    zip64,     // sizes or offsets beyond 32 bits: past what the drive holds anyway
    toolarge,  // past memberlimit, or more inflated than deflate can make of its bytes
    crc,       // the bytes made do not have the CRC-32 the archive gives
};

struct zipmember {
    const unsigned char* name = nullptr; // its bytes in the central directory, not 0-ended
    std::size_t namelength = 0;
    bool utf8 = false;      // flag bit 11: the name is UTF-8, else CP437
    bool encrypted = false;
    bool zip64 = false;
    unsigned method = 0;
    std::uint32_t crc = 0;
    std::uint32_t packed = 0, size = 0;
    std::uint32_t headerat = 0;
    std::uint16_t date = 0, time = 0; // MS-DOS form
};

// The central directory of the archive in s, read into a buffer kept for the next call (valid
// until then); count gets the members it holds.
zipstatus zipdirectory(const storage& s, std::span<const unsigned char>& directory, unsigned& count);
// The member at offset at of the directory, at moved to the next; false at the end or when the
// record does not fit (damaged: the rest is not read).
bool zipnext(std::span<const unsigned char> directory, std::size_t& at, zipmember& m);
// Whether the member can be read at all (encryption, method, size), before its bytes are.
zipstatus zipreadable(const zipmember& m);
// The member's first out.size() bytes (at most its size) into out; the CRC-32 is checked when
// out takes all of it.
zipstatus zipextract(const storage& s, const zipmember& m, std::span<unsigned char> out);

// A gzip file: the size its trailer gives (checked against memberlimit and the most deflate
// makes of its bytes), then its bytes inflated into out of that size, the CRC-32 and the size
// checked.
zipstatus gunzipsize(const storage& s, std::uint32_t& size);
zipstatus gunzip(const storage& s, std::span<unsigned char> out);

// The drive status that tells of a zipstatus other than ok, set on the error channel, and the
// log line naming the archive (and member, when given) and why.
void ziperror(zipstatus status, const char* archive, const char* member);
