// The records every kind's listings are made of, and how they go into a channel's buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drive/dirops.h"
#include "drive/record.h"
#include "state/status.h"

using listrecord = std::array<unsigned char, recordsize>;

// The status byte of a listing made.
inline constexpr unsigned char listed = openreply::opened;

inline constexpr std::uint32_t blocklimit = 65535;

// A record spelled out as its 32 bytes.
template <std::size_t N>
constexpr listrecord fromtext(const char (&text)[N])
{
    static_assert(N - 1 == recordsize);
    listrecord r{};
    for (std::size_t i = 0; i < recordsize; ++i)
        r[i] = static_cast<unsigned char>(text[i]);
    return r;
}

// The BASIC listing's first record: load address 0x0401, line 1, reversed quoted blank title,
// and five bytes after it ("WIN32" for a host directory).
inline constexpr listrecord basicheader = fromtext("\x01\x04\x01\x01\x01\x00\x12\"                \" WIN32\x00");
inline constexpr std::size_t titleat = 8, titlelimit = 16, headertailat = 26, headertaillimit = 5;

// The closing line: line link, the block count (filled in), the words, and the program's end.
inline constexpr listrecord blocksused = fromtext("\x01\x01\x00\x00" "BLOCKS USED.             " "\x00\x00\x00");
inline constexpr listrecord blocksfree = fromtext("\x01\x01\x00\x00" "BLOCKS FREE.             " "\x00\x00\x00");
inline constexpr std::size_t totalat = 2;
// A line after the last entry listed when the rest do not fit the channel: how many more there
// are (the line number); each of them still LOADs by its name.
inline constexpr listrecord morefiles = fromtext("\x01\x01\x00\x00" "MORE FILES NOT LISTED.     " "\x00");

// The raw listing's leading byte and header record.
inline constexpr unsigned char rawlead = 0x49; // "I"
inline constexpr listrecord rawheader = [] {
    listrecord r{};
    for (std::size_t i = 0; i < 16; ++i)
        r[i] = ' ';
    r[24] = 0x03;
    r[25] = 'D', r[26] = 'I', r[27] = 'R';
    return r;
}();

// Append bytes to the channel; false, with nothing written, when they do not fit.
bool listappend(int channel, const unsigned char* bytes, std::size_t n);
inline bool listappend(int channel, const listrecord& r) { return listappend(channel, r.data(), r.size()); }
// Room for one more record and still the given number after it.
bool roomfor(int channel, std::size_t records);
// The 256-byte blocks of an entry's size field, at most 65535.
std::uint32_t blocksof(const unsigned char* entry);
// The drive's sectors (254 bytes of a file each) that the size field fills, at most 65535.
std::uint32_t filesectorsof(const unsigned char* entry);
// One line of the BASIC listing for a 32-byte entry and its block count.
listrecord entryline(const unsigned char* entry, std::uint32_t blocks);
// The line of a dated listing ("$=T"): the entry's line, after its type and lock column the date
// as "  MM/DD/YY   HH.MM AM" (blank for an entry without one), spaces to the 64th byte, which
// ends the line. The date is the drives' long form, the one that names the year.
inline constexpr std::size_t datedlinesize = 2 * recordsize, dateafterquote = 23;
struct listline {
    std::array<unsigned char, datedlinesize> bytes;
    std::size_t size; // recordsize, or datedlinesize for a dated line
};
listline listingline(const unsigned char* entry, std::uint32_t blocks, const patterns& want, const datestamp& date);
inline bool listappend(int channel, const listline& l) { return listappend(channel, l.bytes.data(), l.size); }
// Room for one more line of the listing and still the given number of records after it.
bool roomforline(int channel, const patterns& want, std::size_t records);
// The date of a host entry's record, from its packed date field (not known when it is 0).
datestamp recorddate(const unsigned char* record);
// True when the listing has date bounds ("$=T>date", "$=T<date"): an entry passes only with a date.
inline bool datebounded(const patterns& want) { return want.after != 0 || want.before != nobound; }
// True when the entry's date lies strictly between the listing's bounds, to the minute, as the
// listing shows it; always without bounds, never with bounds for an entry without a date.
bool datepasses(const patterns& want, const datestamp& date);
// The closing record (blocksused or blocksfree) with its count.
listrecord closingline(const listrecord& words, std::uint32_t count);
// True when the entry passes the patterns; cuts its name and type fields for the match.
bool passes(unsigned char* entry, const patterns& want);
// The directory could not be opened: the listing is empty, the error channel tells why.
openresult unopenedlisting(int channel, const char* path);
