// Request framing: the CRC-8 table and the receipt of request headers.
#pragma once

#include <array>
#include <cstdint>

// Dallas/Maxim CRC-8: reflected polynomial 0x8C, start 0, no final XOR.
constexpr std::array<std::uint8_t, 256> makecrc8()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 1) ? (crc >> 1) ^ 0x8C : crc >> 1);
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}
inline constexpr std::array<std::uint8_t, 256> crc8 = makecrc8();

constexpr std::uint8_t crcfold(std::uint8_t crc, std::uint8_t byte) { return crc8[crc ^ byte]; }

enum class headerresult { ok, timeout, crcfailed };

struct header {
    unsigned char byte = 0;     // the header byte as received
    int channel = 0;            // its low four bits
    std::uint16_t length = 0;   // read and write only
};

// Receive the rest of a close (withlength false), read or write header after its command byte
// (command is the CRC form's byte, which the CRC covers),
// testing tout after every byte. On a CRC failure nothing is reported here: each request
// reports its own.
headerresult receiveheader(unsigned char command, int crc, bool withlength, header& h);

// Receive the header of an open request: channel, name (at most 255 bytes, NUL-terminated
// into name[256]), in the CRC form the CRC and the trailing byte. A CRC failure is reported
// here in full (status 23 and the long log line).
headerresult receiveopenheader(int crc, header& h, unsigned char (&name)[256]);

// The CRC failure of close, read and write: status 23 and "CRC error".
void reportcrcerror();

// The header of a close or a read: on a CRC failure it is reported and answered with nothing.
// True when the request goes on.
bool acceptheader(unsigned char command, int crc, bool withlength, header& h);
