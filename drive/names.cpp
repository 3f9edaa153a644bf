// File name specifications: splitting into name, type and mode, and wildcard matching.
#include <bitset>
#include <cstring>

#include "drive/drive.h"

namespace {


enum : unsigned char { readingname = 0, readingtype = 1, nextismode = 2, done = 3 };

struct expansion {
    unsigned char letter;
    char type[4];
};

// One-letter types the client may abbreviate.
constexpr expansion expansions[] = {
    {'B', "DIR"},
    {'J', "LNK"},
    {'P', "PRG"},
    {'S', "SEQ"},
    {'U', "USR"},
};

} // namespace

void convertfilename(const unsigned char* spec, unsigned char separator, unsigned char* state,
                     unsigned char* name, unsigned char* type, unsigned char* mode)
{
    std::size_t namelength = 0, typelength = 0;
    *mode = 0;
    *state = readingname;
    // name may lie at spec or one byte before it: it is written only behind the byte being read.
    for (const unsigned char* p = spec; *p && *p != '/'; ++p) {
        unsigned char c = *p;
        if (c == ':') {
            *mode = 0;
            *state = readingname;
            namelength = typelength = 0;
            continue;
        }
        switch (*state) {
        case readingname:
            if (c == separator)
                *state = readingtype;
            else if (namelength < namelimit)
                name[namelength++] = c;
            break;
        case readingtype:
            if (c == ',')
                *state = nextismode;
            else if (typelength < typelimit)
                type[typelength++] = c;
            break;
        case nextismode:
            *mode = c;
            *state = done;
            break;
        default:
            break;
        }
    }
    name[namelength] = 0;
    type[typelength] = 0;
    if (typelength == 1)
        for (const auto& row : expansions)
            if (type[0] == row.letter) {
                std::memcpy(type, row.type, sizeof row.type);
                break;
            }
}

namespace {

// The rule recurses over (text position, pattern position). With many '*' the same pairs come
// up again and again, exponentially often (15 of them against a 16-byte name took most of a
// second per entry), so the pairs known to fail are remembered: the result is the same.
constexpr std::size_t memolimit = 64; // names and patterns have at most 16 bytes
using failures = std::bitset<memolimit * memolimit>;

int matchfrom(const unsigned char* text, const unsigned char* pattern, const unsigned char* text0,
              const unsigned char* pattern0, failures& failed)
{
    for (;;) {
        if (*text == *pattern || (*pattern == '?' && *text)) {
            if (!*text)
                return 1;
            ++text;
            ++pattern;
            continue;
        }
        if (*pattern != '*')
            return 0;
        ++pattern;
        if (!*pattern)
            return 1;
        // Each level of recursion has used up one '*', so the depth is bounded by their number.
        auto p = static_cast<std::size_t>(pattern - pattern0);
        for (; *text; ++text) {
            auto t = static_cast<std::size_t>(text - text0);
            bool remembered = t < memolimit && p < memolimit;
            if (remembered && failed[t * memolimit + p])
                continue;
            if (matchfrom(text, pattern, text0, pattern0, failed))
                return 1;
            if (remembered)
                failed[t * memolimit + p] = true;
        }
        return 0;
    }
}

} // namespace

int matchname(const unsigned char* text, const unsigned char* pattern)
{
    failures failed;
    return matchfrom(text, pattern, text, pattern, failed);
}

void append(char* out, std::size_t size, const char* text)
{
    std::size_t at = std::strlen(out);
    for (; *text && at + 1 < size; ++text)
        out[at++] = *text;
    out[at] = 0;
}

void appendascii(char* out, std::size_t size, const unsigned char* text)
{
    std::size_t at = std::strlen(out);
    for (; *text && at + 1 < size; ++text)
        out[at++] = static_cast<char>(c64toascii[*text]);
    out[at] = 0;
}
