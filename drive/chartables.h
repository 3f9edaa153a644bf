// PETSCII and host character conversion, one byte at a time.
#pragma once

#include <array>

namespace chartables {

struct shift {
    unsigned char first, last; // inclusive range of input bytes
    int delta;                 // added to each
};

template <std::size_t N>
constexpr std::array<unsigned char, 256> maketable(const shift (&rules)[N])
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    for (const auto& rule : rules)
        for (int i = rule.first; i <= rule.last; ++i)
            table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + rule.delta);
    return table;
}

// Host to PETSCII: letters move, and each range runs one past 'Z' or 'z'.
constexpr shift topetsciirules[] = {
    {0x41, 0x5B, +0x80}, // 'A'-'Z', '['
    {0x5F, 0x5F, 0xA4 - 0x5F}, // '_'
    {0x61, 0x7B, -0x20}, // 'a'-'z', '{'
};

// PETSCII to host.
constexpr shift c64toasciirules[] = {
    {0x41, 0x5B, +0x20},
    {0x61, 0x7B, -0x20},
    {0xA4, 0xA4, 0x5F - 0xA4},
    {0xC1, 0xDB, -0x80},
};

} // namespace chartables

inline constexpr std::array<unsigned char, 256> topetscii = chartables::maketable(chartables::topetsciirules);
inline constexpr std::array<unsigned char, 256> c64toascii = chartables::maketable(chartables::c64toasciirules);
