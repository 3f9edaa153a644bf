// The open, read and write requests as the client sends them, and the user's operations built
// on them (LOAD, SAVE, a drive command, the status line), as the Commodore's user makes them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/link.h"

namespace client {

using bytes = std::vector<std::uint8_t>;

// Open status bytes.
inline constexpr std::uint8_t opened_read = 0x00;
inline constexpr std::uint8_t opened_command = 0x02; // also: the directory could not be opened
inline constexpr std::uint8_t opened_write = 0x04;
inline constexpr std::uint8_t open_failed = 0x06;

// Read status bytes.
inline constexpr std::uint8_t read_more = 0x00;
inline constexpr std::uint8_t read_endexact = 0x40;
inline constexpr std::uint8_t read_endpassed = 0x42;

// Frames, byte for byte. The open name is sent as given and ended by its zero byte (at most
// 254 bytes then); the plain open has no trailing byte.
bytes openframe(int channel, std::span<const std::uint8_t> name, bool crc);
bytes readframe(int channel, std::uint16_t length, bool crc);
bytes writeframe(int channel, std::uint16_t length, bool crc);
// The data block of an accepted write: the data, in the CRC form their CRC, the trailing byte.
bytes writeblock(std::span<const std::uint8_t> data, bool crc);

// The open request: its status byte, nullopt when the server did not answer.
std::optional<std::uint8_t> openchannel(link& l, int channel, std::span<const std::uint8_t> name, bool crc);

struct readreply {
    bytes data;
    std::uint8_t status = 0;
    bool crcgood = true; // CRC form: the reply's CRC over count and data bytes checked out
};
// One read request. The count field is the complement of the number of data bytes that
// follow. nullopt when any byte of the exchange is missing.
std::optional<readreply> readchannel(link& l, int channel, std::uint16_t length, bool crc);

struct writereply {
    std::uint8_t ack = 0;                // 0x00 send the data, 0x02 refused
    std::optional<std::uint8_t> status;  // after the data block: 0x00 accepted, 0x02 not
};
// One write request; the data block is sent only when the header is acknowledged with 0x00.
// nullopt when the server did not answer.
std::optional<writereply> writechannel(link& l, int channel, std::span<const std::uint8_t> data, bool crc);

// Text typed on the Commodore's keyboard, from ASCII: lower-case letters are the unshifted
// letters 0x41-0x5A, upper-case letters the shifted ones 0xC1-0xDA (so a host name comes back
// as it was typed), every other byte as it is ('_' is 0x5F, the left arrow). "\xNN" types
// any byte by its hex code.
bytes typed(std::string_view text);
// PETSCII from the server in ASCII as the Commodore's screen shows it after power-on: unshifted
// letters in upper case, shifted letters in lower case, anything unprintable as '?'.
std::string shown(std::span<const std::uint8_t> petscii);

// The outcome of a user operation: ok, the drive refused (see the status line), or the link
// failed (the server did not answer).
enum class outcome { ok, refused, nolink };

// Called after every block with the bytes moved so far.
using progress = std::function<void(std::size_t done)>;

struct session {
    link& l;
    bool crc = false;
    std::uint16_t blocksize = 8192; // bytes per read or write request; 0 asks for the most
};

// A status line that tells no error: as on a disk drive, codes below 20, and 73 (the drive's
// identification).
bool lineisgood(const std::string& line);

// Read channel 15's status line (without its carriage return); channel 15 must be open.
outcome statusline(session& s, std::string& line);
// The status line as a user asks for it: open channel 15 with no command (which leaves the
// line as it is), read the line, close channel 15.
outcome status(session& s, std::string& line);
// Run a drive command: open channel 15 with it as the name, read the status line that
// follows, close channel 15. A command with a 0x00 byte in it (P, M-W: binary parameters),
// which a name would end at, is written to channel 15 after an open with no name instead, as
// PRINT#15 sends it.
outcome command(session& s, std::span<const std::uint8_t> text, std::string& line);
// LOAD: open the name on channel 0, read to the end, close.
outcome load(session& s, std::span<const std::uint8_t> name, bytes& data, std::uint8_t& openstatus,
             const progress& report = {});
// SAVE: create the name on channel 1, write the data in blocks, close.
outcome save(session& s, std::span<const std::uint8_t> name, std::span<const std::uint8_t> data,
             std::uint8_t& openstatus, const progress& report = {});

} // namespace client
