// The client's request frames and CRC-8, spelled out: the client computes them on its own,
// so nothing here may come from the server's framing.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"

namespace {

using bytes = std::vector<std::uint8_t>;

TEST(ClientFrames, CrcIsDallasMaxim)
{
    const struct {
        bytes data;
        std::uint8_t crc;
    } rows[] = {
        {{}, 0x00},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1}, // the CRC-8/MAXIM check value
        {{0x01}, 0x5E},
        {{0x80}, 0x8C},
        {{0xCF}, 0x8B},
        {{0xC3}, 0x28},
        {{0xD2}, 0xEB},
        {{0xD7}, 0xD4},
        {{0xFF, 0xFF}, 0xB4},
    };
    for (const auto& r : rows)
        EXPECT_EQ(client::crcof(r.data), r.crc) << ::testing::PrintToString(r.data);
    // A block may be folded in parts.
    const bytes head{'1', '2', '3', '4'}, tail{'5', '6', '7', '8', '9'};
    EXPECT_EQ(client::crcof(tail, client::crcof(head)), 0xA1);
}

TEST(ClientFrames, EveryRequestFormByteForByte)
{
    const bytes name{'G', 'A', 'M', 'E'};
    const struct {
        const char* what;
        bytes frame, expected;
    } rows[] = {
        {"open, plain", client::openframe(0, name, false), {0x4F, 0x00, 'G', 'A', 'M', 'E', 0x00}},
        {"read, plain", client::readframe(2, 0x1234, false), {0x52, 0x02, 0x34, 0x12, 0x00}},
        {"write, plain", client::writeframe(1, 3, false), {0x57, 0x01, 0x03, 0x00, 0x00}},
        {"close, plain", client::closeframe(5, false), {0x43, 0x05, 0x00}},
        {"close, CRC", client::closeframe(5, true), {0xC3, 0x05, 0xDE, 0x00}},
        {"read, CRC", client::readframe(15, 255, true), {0xD2, 0x0F, 0xFF, 0x00, 0xD8, 0x00}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.frame, r.expected) << r.what;
}

} // namespace
