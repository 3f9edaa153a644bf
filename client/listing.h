// A loaded BASIC program, such as a "$" directory listing, decoded into the lines that LIST
// prints, so that a listing can be read as the Commodore's user reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace client {

// The character set the screen shows: upper case and graphics after power-on, or the set with
// lower and upper case letters.
enum class charset { uppercase, lowercase };

struct basicline {
    unsigned number;
    std::string text; // what LIST prints after the number and its space, in UTF-8
};

struct basicprogram {
    std::uint16_t loadaddress = 0;
    std::vector<basicline> lines;
};

// Decode a program file (load address first). Tokens outside quotes become their keywords;
// characters without a plain text form are written {$xx}, reverse on and off {rvs on} and
// {rvs off}. The line links are not followed: they are rebuilt on loading, as the Commodore
// does. nullopt, with the reason in *error, unless the bytes are one whole program: every line
// ended by its 0 byte, the two 0 bytes of the end, nothing after them.
std::optional<basicprogram> decodebasic(std::span<const std::uint8_t> file, charset set = charset::uppercase,
                                        std::string* error = nullptr);

// One line as LIST prints it: the number, a space, the text.
std::string listline(const basicline& line);

} // namespace client
