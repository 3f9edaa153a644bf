// Direct access as on a 1541: the drive's 2 KiB of RAM, whose five 256-byte buffers at 0x0300 to
// 0x0700 are the buffers that "#" opens bind to channels 2 to 14, and the buffer pointer each such
// channel reads and writes through. The block and memory commands reach the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drive/drive.h"

inline constexpr std::size_t driveramsize = 0x0800;
inline constexpr unsigned ramfirstbuffer = 0x0300;
inline constexpr int nbuffers = 5; // 0 to 4, as a 1541 numbers them
inline constexpr std::size_t bufferbytes = 256;

// The drive's RAM, 0x0000-0x07FF; zero at start, as the server keeps nothing of its own there.
extern std::array<unsigned char, driveramsize> driveram;

// True for "#" and "#" followed by decimal digits on channel 2 to 14: a buffer, not a file.
bool directname(int channel, const unsigned char* name);
// "#" (any free buffer) or "#n" (buffer n) on channel 2 to 14: the channel bound to the buffer,
// or 70 NO CHANNEL. Changes no disk.
openresult opendirect(int channel, const unsigned char* name);

// The buffer a channel holds (0 to 4), or -1 when the channel is no direct-access channel.
int bufferof(int channel);
// The first of the buffer's 256 bytes in the drive's RAM.
unsigned char* bufferbytesof(int buffer);
// Move the channel's buffer pointer: the next read delivers from there, the next write stores
// from there.
void setbufferpointer(int channel, unsigned pointer);
// A sector read into the buffer: the pointer, and the last byte that reads deliver before they
// end (255: the whole buffer; B-R: the sector's first byte).
void setbufferread(int channel, unsigned pointer, unsigned last);
unsigned bufferpointer(int channel);
