// The channel table and the error channel: the state that the request handlers, the drive and
// the links all report into, kept below them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int nchannels = 16;
inline constexpr int errorchannel = 15;
inline constexpr std::size_t buffersize = 65536;

// Channel modes.
enum : int {
    mode_closed = 0,
    mode_file = 1,    // host stream in files[]
    mode_listing = 2, // listing in buffer[]
    mode_command = 3, // channel 15 only: the status line in buffer[15]
    mode_image = 4,   // a file inside a disk image: the drive's image channel state
};

// The channel table: five parallel arrays, static for the life of the process.
extern std::array<int, nchannels> channelmode;
extern std::array<std::FILE*, nchannels> files;
extern std::array<std::array<unsigned char, buffersize>, nchannels> buffer;
extern std::array<std::uint16_t, nchannels> buffbytes; // fill count, modulo 65536
extern std::array<std::uint16_t, nchannels> buffp;     // read position, modulo 65536

// Replace the status line in channel 15's buffer: code, text, value and two zero fields, as in
// "73, FENNEL 0.19 SKYLARK,000,000,000\r" (36 bytes at version 0.19) and "00, OK,000,000,000\r" (19 bytes).
void seterror(unsigned code, int value);
// Called right after a host call: 0 sets "00, OK", anything else maps errno by name.
void errtochannel15(int failed);
