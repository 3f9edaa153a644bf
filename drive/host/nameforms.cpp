// Host names and listed names, one rule on every host.
#include "drive/host/nameforms.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "drive/chartables.h"

namespace {

constexpr char hexdigits[] = "0123456789ABCDEF";

// Reserved in a name on some host, or the escape's own character.
constexpr bool reservedonhost(unsigned char c)
{
    for (unsigned char r : std::string_view("\\/:*?\"<>|,%"))
        if (c == r)
            return true;
    return false;
}

// A PETSCII byte that goes into a host name as its character: printable ASCII, allowed on every
// host, and listed back as the same byte.
constexpr std::array<bool, 256> literal = [] {
    std::array<bool, 256> table{};
    for (int b = 0; b < 256; ++b) {
        unsigned char c = c64toascii[static_cast<std::size_t>(b)];
        table[static_cast<std::size_t>(b)] = c >= 0x20 && c <= 0x7E && !reservedonhost(c) && topetscii[c] == b;
    }
    return table;
}();

bool escaped(unsigned char b, bool first, bool last)
{
    return !literal[b] || (first && b == '.') || (last && (b == ' ' || b == '.'));
}

int hexvalue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The PETSCII bytes the drive wrote this part from, when it is one the drive writes: its escapes
// and characters read back, then written again to the same text; false when not.
bool writtenform(const char* text, std::size_t length, bool first, bool ends, unsigned char* out, std::size_t limit)
{
    unsigned char bytes[256];
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++n) {
        if (n + 1 >= sizeof bytes)
            return false;
        int high = text[i] == '%' && i + 2 < length ? hexvalue(text[i + 1]) : -1;
        int low = high >= 0 ? hexvalue(text[i + 2]) : -1;
        if (low >= 0) {
            bytes[n] = static_cast<unsigned char>(high << 4 | low);
            i += 3;
        } else
            bytes[n] = topetscii[static_cast<unsigned char>(text[i++])];
        if (!bytes[n])
            return false;
    }
    bytes[n] = 0;
    char again[3 * sizeof bytes] = "";
    appendhostform(again, sizeof again, bytes, first, ends);
    if (std::strlen(again) != length || std::memcmp(again, text, length) != 0)
        return false;
    std::memcpy(out, bytes, std::min(n, limit));
    return true;
}

// The names Windows takes for its devices, whatever follows a '.' after them.
constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "COM1", "COM2", "COM3",
                                        "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool devicestem(const char* text, std::size_t length)
{
    for (std::string_view device : devices) {
        if (device.size() != length)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i)
            same = (text[i] >= 'a' && text[i] <= 'z' ? text[i] - 'a' + 'A' : text[i]) == device[i];
        if (same)
            return true;
    }
    return false;
}

// The ASCII letter of a Latin letter with an accent, U+00C0 to U+017F; '?' where none is one
// letter.
constexpr char latinletters[] = "AAAAAA?CEEEEIIIIDNOOOOO?OUUUUY??"  // U+00C0
                                "aaaaaa?ceeeeiiiidnooooo?ouuuuy?y"  // U+00E0
                                "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGg"  // U+0100
                                "GgGgHhHhIiIiIiIiIi??JjKk?LlLlLlL"  // U+0120
                                "lLlNnNnNnnNnOoOoOo??RrRrRrSsSsSs"  // U+0140
                                "SsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs"; // U+0160
static_assert(sizeof latinletters - 1 == 0x180 - 0xC0);

// One character of UTF-8 at text: its code point and its length; a byte that starts no
// character is one of its own (code point 0xFFFD).
std::uint32_t nextcharacter(const unsigned char* text, std::size_t length, std::size_t& used)
{
    unsigned char c = text[0];
    used = 1;
    if (c < 0x80)
        return c;
    std::size_t extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : 0) : c >= 0xC2 ? 1 : 0;
    if (!extra || extra >= length)
        return 0xFFFD;
    std::uint32_t point = c & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((text[i] & 0xC0) != 0x80)
            return 0xFFFD;
        point = point << 6 | (text[i] & 0x3Fu);
    }
    constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (point < least[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0xFFFD; // overlong, past Unicode, or a surrogate: no character
    used = extra + 1;
    return point;
}

unsigned char petsciiof(std::uint32_t point)
{
    if (point < 0x80)
        return topetscii[point];
    if (point >= 0xC0 && point < 0x180 && latinletters[point - 0xC0] != '?')
        return topetscii[static_cast<unsigned char>(latinletters[point - 0xC0])];
    return nameformmark;
}

} // namespace

void appendhostform(char* out, std::size_t size, const unsigned char* text, bool first, bool ends)
{
    std::size_t start = std::strlen(out), at = start;
    for (std::size_t i = 0; text[i]; ++i) {
        unsigned char b = text[i];
        if (escaped(b, first && i == 0, ends && !text[i + 1])) {
            if (at + 4 > size)
                break;
            out[at++] = '%';
            out[at++] = hexdigits[b >> 4];
            out[at++] = hexdigits[b & 15];
        } else {
            if (at + 2 > size)
                break;
            out[at++] = static_cast<char>(c64toascii[b]);
        }
    }
    out[at] = 0;
    // A Windows device's name (CON, or CON.D64) would reach the device, not a file: the same
    // host name on every host, with its stem's last character escaped.
    std::size_t stem = std::strcspn(out + start, ".");
    if (first && stem && devicestem(out + start, stem) && at + 2 < size) {
        char* last = out + start + stem - 1;
        unsigned char b = topetscii[static_cast<unsigned char>(*last)];
        std::memmove(last + 3, last + 1, at - (start + stem) + 1);
        last[0] = '%';
        last[1] = hexdigits[b >> 4];
        last[2] = hexdigits[b & 15];
    }
}

void listedform(const char* text, std::size_t length, bool first, bool ends, unsigned char* out, std::size_t limit)
{
    std::memset(out, 0, limit);
    // Without an escape the drive's form and the characters list alike: only a '%' needs the
    // look at whether the drive wrote it.
    if (std::memchr(text, '%', length) && writtenform(text, length, first, ends, out, limit))
        return;
    std::memset(out, 0, limit);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t n = 0;
    for (std::size_t i = 0, used = 0; i < length && n < limit; i += used) {
        if (bytes[i] < 0x80) { // most names are ASCII throughout: no decoding for them
            out[n++] = topetscii[bytes[i]];
            used = 1;
        } else
            out[n++] = petsciiof(nextcharacter(bytes + i, length - i, used));
    }
}

bool namesyntax(unsigned char c) { return c == '*' || c == '?' || c == ',' || c == ':' || c == '=' || c == '/'; }

void marksyntax(unsigned char* name, std::size_t limit)
{
    if (!name[0]) {
        name[0] = nameformmark;
        return;
    }
    for (std::size_t i = 0; i < limit && name[i]; ++i) {
        if (namesyntax(name[i]) || (i == 0 && name[i] == '$'))
            name[i] = nameformmark;
    }
}
