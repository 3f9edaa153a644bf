// The virtual cable's register file: 4096 bytes shared by the server's inpout32.dll and the
// client. Every access is a single-byte atomic load or store, so both sides may poll freely.
#pragma once

#include <atomic>
#include <cstddef>

namespace portfile {

inline constexpr std::size_t size = 4096;

// Byte offsets; all values are register values.
inline constexpr std::size_t data = 0;    // 0x378 as the server wrote it
inline constexpr std::size_t status = 1;  // 0x379, written whole by the client
inline constexpr std::size_t control = 2; // 0x37A as the server wrote it
inline constexpr std::size_t pulled = 3;  // control lines the client drives (set to 1)
inline constexpr std::size_t strobe = 4;  // +1 per data store that takes bit 7 from 1 to 0

// A server holds the file with an exclusive lock on this one byte past the registers (a POSIX
// record lock; LockFileEx on Windows, which Wine keeps as the same record lock), for as long as
// it runs: a second server refuses to start on the file, and the client never resets it.
inline constexpr std::size_t holdbyte = size;

inline unsigned char load(unsigned char* file, std::size_t at)
{
    return std::atomic_ref<unsigned char>(file[at]).load();
}

inline void store(unsigned char* file, std::size_t at, unsigned char value)
{
    std::atomic_ref<unsigned char>(file[at]).store(value);
}

} // namespace portfile
