// Decoding a BASIC program into the lines LIST prints.
#include "client/listing.h"

#include <array>
#include <cstdio>

namespace client {

namespace {

// The keywords of the tokens 0x80 to 0xCB, in token order.
constexpr std::array<const char*, 0xCC - 0x80> keywords = {
    "END",  "FOR",  "NEXT", "DATA", "INPUT#", "INPUT", "DIM",     "READ", "LET",   "GOTO",  "RUN",
    "IF",   "RESTORE", "GOSUB", "RETURN", "REM", "STOP", "ON",    "WAIT", "LOAD",  "SAVE",  "VERIFY",
    "DEF",  "POKE", "PRINT#", "PRINT", "CONT", "LIST", "CLR",     "CMD",  "SYS",   "OPEN",  "CLOSE",
    "GET",  "NEW",  "TAB(", "TO",   "FN",     "SPC(",  "THEN",    "NOT",  "STEP",  "+",     "-",
    "*",    "/",    "\u2191", "AND", "OR",    ">",     "=",       "<",    "SGN",   "INT",   "ABS",
    "USR",  "FRE",  "POS",  "SQR",  "RND",    "LOG",   "EXP",     "COS",  "SIN",   "TAN",   "ATN",
    "PEEK", "LEN",  "STR$", "VAL",  "ASC",    "CHR$",  "LEFT$",   "RIGHT$", "MID$", "GO",
};

constexpr std::uint8_t firsttoken = 0x80, quote = 0x22, reverseon = 0x12, reverseoff = 0x92, pi = 0xFF;

// Two hex digits in lower case, zero-padded: 0x0d becomes {$0d}. The longest result is five
// characters and its terminator, so the buffer of 8 is never cut short.
void escape(std::string& out, std::uint8_t c)
{
    char text[8];
    std::snprintf(text, sizeof text, "{$%02x}", c);
    out += text;
}

// One character as the screen shows it.
void character(std::string& out, std::uint8_t c, charset set)
{
    bool lower = set == charset::lowercase;
    // 0x41 gives "A" in the upper case set and "a" (0x61) in the lower case one.
    if (c >= 0x41 && c <= 0x5A)
        out += static_cast<char>(lower ? c + 0x20 : c);
    else if ((c >= 0xC1 && c <= 0xDA) || (c >= 0x61 && c <= 0x7A)) {
        // Both ranges hold the same letters: 0xC1 and 0x61 each leave 1 in the low five bits,
        // which gives 0x41, "A".
        if (lower)
            out += static_cast<char>((c & 0x1F) + 0x40);
        else
            escape(out, c); // a graphics character
    } else if (c == 0x5C)
        out += "\u00A3"; // pound sign
    else if (c == 0x5E)
        out += "\u2191"; // up arrow
    else if (c == 0x5F)
        out += "\u2190"; // left arrow
    else if (c == pi)
        out += "\u03C0";
    else if (c == reverseon)
        out += "{rvs on}";
    else if (c == reverseoff)
        out += "{rvs off}";
    else if (c >= 0x20 && c <= 0x5D)
        out += static_cast<char>(c); // digits and signs agree with ASCII; [ and ] as well
    else
        escape(out, c);
}

// Returns the empty result itself, so that a caller can report and leave in one statement; lines
// decoded up to then are dropped.
std::optional<basicprogram> failed(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

// Walks the file once with `at`, which never passes file.size(): each advance follows a check that
// the bytes are there. The unsigned subtractions below rely on this, as they would wrap otherwise.
std::optional<basicprogram> decodebasic(std::span<const std::uint8_t> file, charset set, std::string* error)
{
    if (file.size() < 2)
        return failed(error, "no load address");
    basicprogram program;
    // Low byte first: 0x01 0x08 is the address 0x0801.
    program.loadaddress = static_cast<std::uint16_t>(file[0] | file[1] << 8);
    std::size_t at = 2;
    for (;;) {
        if (file.size() - at < 2)
            return failed(error, "the program has no end after line " + std::to_string(program.lines.size()));
        // Both link bytes must be 0 to end the program; a link with a single 0 byte still starts a
        // line.
        if (file[at] == 0 && file[at + 1] == 0) {
            at += 2;
            break;
        }
        if (file.size() - at < 4)
            return failed(error, "a line without its number at byte " + std::to_string(at));
        basicline line{static_cast<unsigned>(file[at + 2] | file[at + 3] << 8), {}};
        at += 4;
        // Quote state starts afresh on every line, so an unclosed quote does not reach into the
        // next one.
        bool quoted = false;
        for (;; ++at) {
            if (at == file.size())
                return failed(error, "line " + std::to_string(line.number) + " has no end");
            std::uint8_t c = file[at];
            if (c == 0)
                break;
            if (c == quote)
                quoted = !quoted;
            // 0x99 is PRINT here (entry 25 of the table), but inside quotes it falls through to
            // character() and becomes {$99}.
            if (!quoted && c >= firsttoken && c < firsttoken + keywords.size())
                line.text += keywords[c - firsttoken];
            else if (!quoted && c >= firsttoken + keywords.size() && c != pi)
                escape(line.text, c); // a token BASIC does not define
            else
                character(line.text, c, set);
        }
        // Step over the line's 0 byte to the next link.
        ++at;
        program.lines.push_back(std::move(line));
    }
    if (at != file.size())
        return failed(error, std::to_string(file.size() - at) + " bytes after the end of the program");
    return program;
}

std::string listline(const basicline& line) { return std::to_string(line.number) + " " + line.text; }

} // namespace client
