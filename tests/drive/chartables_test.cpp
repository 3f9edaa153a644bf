// The PETSCII and host character tables.
#include <gtest/gtest.h>

#include "drive/chartables.h"

namespace {

// Built at compile time: usable in constant expressions.
static_assert(topetscii['_'] == 0xA4 && c64toascii[0xA4] == '_');

TEST(CharTables, Conversions)
{
    struct row {
        const std::array<unsigned char, 256>* table;
        const char* name;
        unsigned char in, out;
    };
    const row rows[] = {
        {&topetscii, "topetscii", '_', 0xA4},  {&topetscii, "topetscii", '[', 0xDB},
        {&topetscii, "topetscii", '{', 0x5B},  {&topetscii, "topetscii", 'A', 0xC1},
        {&topetscii, "topetscii", 'Z', 0xDA},  {&topetscii, "topetscii", 'a', 0x41},
        {&topetscii, "topetscii", 'z', 0x5A},  {&topetscii, "topetscii", '@', '@'},
        {&topetscii, "topetscii", '`', '`'},   {&topetscii, "topetscii", '|', '|'},
        {&topetscii, "topetscii", 0x5C, 0x5C}, {&topetscii, "topetscii", 0x5E, 0x5E},
        {&topetscii, "topetscii", 0x7F, 0x7F}, {&topetscii, "topetscii", 0xA4, 0xA4},
        {&topetscii, "topetscii", 0xC1, 0xC1}, {&topetscii, "topetscii", 0xFF, 0xFF},
        {&topetscii, "topetscii", 0x00, 0x00}, {&c64toascii, "c64toascii", 0x5F, 0x5F},
        {&c64toascii, "c64toascii", 0xA4, '_'}, {&c64toascii, "c64toascii", 0xC0, 0xC0},
        {&c64toascii, "c64toascii", 0xDC, 0xDC}, {&c64toascii, "c64toascii", 0x61, 'A'},
        {&c64toascii, "c64toascii", 0xC1, 'A'}, {&c64toascii, "c64toascii", 0xDB, '['},
        {&c64toascii, "c64toascii", 0x7B, '['}, {&c64toascii, "c64toascii", 0x41, 'a'},
        {&c64toascii, "c64toascii", 0x5B, '{'}, {&c64toascii, "c64toascii", 0x60, 0x60},
        {&c64toascii, "c64toascii", 0x7C, 0x7C}, {&c64toascii, "c64toascii", 0xA3, 0xA3},
        {&c64toascii, "c64toascii", 0xA5, 0xA5}, {&c64toascii, "c64toascii", 0x00, 0x00},
    };
    for (const auto& r : rows)
        EXPECT_EQ((*r.table)[r.in], r.out) << r.name << "[0x" << std::hex << int(r.in) << "]";
    // Digits, the blank and punctuation pass both ways untouched.
    for (int c = 0x00; c <= 0x40; ++c) {
        EXPECT_EQ(topetscii[c], c) << "topetscii[" << c << "]";
        EXPECT_EQ(c64toascii[c], c) << "c64toascii[" << c << "]";
    }
}

TEST(CharTables, RoundTrips)
{
    for (int c = 0; c < 256; ++c) {
        int hostback = c64toascii[topetscii[c]];
        int hostexpected = c == 0xA4 ? '_' : (c >= 0xC1 && c <= 0xDB) ? c - 0x80 : c;
        EXPECT_EQ(hostback, hostexpected) << "host byte " << c;
        int petsciiback = topetscii[c64toascii[c]];
        int petsciiexpected = c == 0x5F ? 0xA4 : (c >= 0x61 && c <= 0x7B) ? c + 0x60 : c;
        EXPECT_EQ(petsciiback, petsciiexpected) << "PETSCII byte " << c;
    }
}

} // namespace
