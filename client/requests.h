// The requests as the client sends them: frames built byte for byte, and the requests on top.
// One frame builder serves every request; each request adds its header and its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "client/link.h"

namespace client {

// Command bytes of the plain forms; the CRC form is the same byte with bit 7 set.
inline constexpr std::uint8_t cmd_open = 0x4F;
inline constexpr std::uint8_t cmd_close = 0x43;
inline constexpr std::uint8_t cmd_read = 0x52;
inline constexpr std::uint8_t cmd_write = 0x57;
inline constexpr std::uint8_t crcform = 0x80;

// The CRC-8 of the server's frames, over a block starting at 0.
std::uint8_t crcof(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0);

// A request frame: the command byte (plain, or with bit 7 in the CRC form), the header, in the
// CRC form the CRC over command and header, then the trailing byte where the request has one.
std::vector<std::uint8_t> buildframe(std::uint8_t command, std::span<const std::uint8_t> header,
                                     bool crc, bool trailing = true, std::uint8_t trailer = 0x00);

// Signal a request and send the frame; false when the server did not take every byte.
bool sendframe(link& l, std::span<const std::uint8_t> frame);

// The close request of a channel: 0x43 channel trailing, or 0xC3 channel CRC trailing.
std::vector<std::uint8_t> closeframe(int channel, bool crc);
// Close a channel: the acknowledgement (0x00), or nothing when no answer came.
std::optional<std::uint8_t> closechannel(link& l, int channel, bool crc);

} // namespace client
