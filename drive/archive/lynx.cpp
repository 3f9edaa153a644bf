// The Lynx reader: the stub's BASIC lines followed by their links, the directory read line by
// line within the blocks its first line gives it, each file placed after the one before.
#include "drive/archive/lynx.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char cr = 0x0D, padding = 0xA0;
constexpr unsigned basicstart = 0x0801;
constexpr std::size_t longestline = 40; // no directory line is longer; a longer one is no line
constexpr unsigned sidesectorreach = 120; // data blocks one side sector lists

struct reader {
    std::span<const unsigned char> bytes;
    std::size_t at, end;
};

// The next line's bytes (up to its CR, which is passed), or false when none ends in reach.
bool line(reader& r, const unsigned char*& text, std::size_t& length)
{
    std::size_t limit = std::min(r.end, r.at + longestline + 1);
    for (std::size_t i = r.at; i < limit; ++i)
        if (r.bytes[i] == cr) {
            text = r.bytes.data() + r.at;
            length = i - r.at;
            r.at = i + 1;
            return true;
        }
    return false;
}

// A decimal number between spaces; the rest of the line after it into rest.
bool number(const unsigned char* text, std::size_t length, unsigned& value, std::size_t* rest = nullptr)
{
    std::size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    std::size_t digits = 0;
    value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9' && digits < 6; ++i, ++digits)
        value = value * 10 + (text[i] - '0');
    if (rest) {
        *rest = i;
        return digits > 0;
    }
    while (i < length && text[i] == ' ')
        ++i;
    return digits > 0 && i == length;
}

bool numberline(reader& r, unsigned& value)
{
    const unsigned char* text;
    std::size_t length;
    return line(r, text, length) && number(text, length, value);
}

// Past the BASIC stub, when the archive starts with one: its lines by their links, each link
// further on, to the program's end (a link of 0) and the CR after it.
bool skipstub(reader& r)
{
    if (r.bytes.size() < 2 || r.bytes[0] != (basicstart & 0xFF) || r.bytes[1] != basicstart >> 8)
        return true; // the directory from the first byte
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > r.bytes.size())
            return false;
        unsigned link = r.bytes[at] | r.bytes[at + 1] << 8;
        if (link == 0)
            break;
        if (link < basicstart || link - basicstart + 2 <= at)
            return false;
        at = link - basicstart + 2;
    }
    r.at = at + 2;
    if (r.at < r.bytes.size() && r.bytes[r.at] == cr)
        ++r.at;
    return true;
}

bool hassignature(const unsigned char* text, std::size_t length)
{
    static constexpr unsigned char word[] = {'L', 'Y', 'N', 'X'};
    return std::search(text, text + length, word, word + sizeof word) != text + length;
}

bool filetype(const unsigned char* text, std::size_t length, unsigned char& type)
{
    static constexpr unsigned char letters[] = {'D', 'S', 'P', 'U', 'R'};
    std::size_t i = 0;
    while (i < length && text[i] == ' ')
        ++i;
    const unsigned char* found = i < length ? std::find(letters, letters + sizeof letters, text[i]) : letters + sizeof letters;
    type = static_cast<unsigned char>(found - letters);
    return found != letters + sizeof letters;
}

// One file's lines; false when they are not all there.
bool entry(reader& r, lynxfile& f)
{
    const unsigned char* text;
    std::size_t length;
    if (!line(r, text, length) || length == 0 || length > sizeof f.name)
        return false;
    std::memset(f.name, padding, sizeof f.name);
    std::memcpy(f.name, text, length);
    for (std::size_t n = sizeof f.name; n > 0 && f.name[n - 1] == 0; --n)
        f.name[n - 1] = padding; // some writers pad with 0x00
    unsigned last = 0;
    f.recordlength = 0;
    if (!numberline(r, f.blocks) || !line(r, text, length) || !filetype(text, length, f.type) ||
        (f.type == 4 && !numberline(r, f.recordlength)) || !numberline(r, last))
        return false;
    // The last block's size counts one more than its bytes, as a sector's link does.
    f.length = f.blocks == 0 ? 0 : (f.blocks - 1) * lynxblock + std::clamp(last, 1u, 255u) - 1;
    return true;
}

} // namespace

const char* lynxstatustext(lynxstatus status)
{
    switch (status) {
    case lynxstatus::ok: return "read";
    case lynxstatus::notlynx: return "no Lynx directory";
    case lynxstatus::dircount: return "a directory counting more files than it holds";
    case lynxstatus::toomany: return "more files than a directory holds";
    case lynxstatus::pastend: return "a file past the end of the archive";
    }
    return "?";
}

lynxstatus lynxread(std::span<const unsigned char> head, std::size_t size, std::span<lynxfile> files, unsigned& count)
{
    count = 0;
    reader r{head, 0, head.size()};
    const unsigned char* text;
    std::size_t length, rest;
    unsigned dirblocks = 0, declared = 0;
    if (!skipstub(r) || !line(r, text, length) || !number(text, length, dirblocks, &rest) ||
        !hassignature(text + rest, length - rest) || !numberline(r, declared))
        return lynxstatus::notlynx;
    // The directory ends where the files begin.
    const std::size_t data = static_cast<std::size_t>(dirblocks) * lynxblock;
    if (data < r.at)
        return lynxstatus::notlynx;
    r.end = std::min(data, head.size());
    lynxstatus status = lynxstatus::ok;
    std::size_t at = data;
    for (unsigned i = 0; i < declared; ++i) {
        if (count == files.size()) {
            status = lynxstatus::toomany;
            break;
        }
        lynxfile& f = files[count];
        if (!entry(r, f)) {
            status = lynxstatus::dircount;
            break;
        }
        ++count;
        std::size_t next = at + static_cast<std::size_t>(f.blocks) * lynxblock;
        if (f.type == 4) {
            // Its side sectors come first: one for each 120 data blocks.
            unsigned sides = std::min((f.blocks + sidesectorreach) / (sidesectorreach + 1), f.blocks);
            f.length = f.blocks - sides == 0 ? 0 : f.length - std::min<std::size_t>(f.length, sides * lynxblock);
            at += static_cast<std::size_t>(sides) * lynxblock;
        }
        f.offset = std::min(at, size);
        f.cut = at + f.length > size;
        if (f.cut) {
            f.length = size - f.offset;
            if (status == lynxstatus::ok)
                status = lynxstatus::pastend;
        }
        at = next;
    }
    return status;
}
