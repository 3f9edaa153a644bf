// Host names are UTF-8 inside the program, as on POSIX; only the calls into the system's
// wide-character API see them as UTF-16. The narrow API would map every letter outside the
// ANSI code page onto a look-alike, or drop the name.
#pragma once

#include <array>
#include <cstddef>
#include <span>

// Room for any path the drive makes: a UTF-8 byte never becomes more than one UTF-16 unit.
inline constexpr std::size_t widepathsize = 2048;
using widepath = std::array<wchar_t, widepathsize>;

// The UTF-8 path as UTF-16, terminated; false with errno set (ENOENT for bytes that are no
// UTF-8, as no host name holds them; ENAMETOOLONG when it does not fit).
bool towide(const char* path, std::span<wchar_t> out);
// The UTF-16 name as UTF-8, terminated; false when it does not fit or is no UTF-16 (a lone
// surrogate). errno is left alone: a directory reader skips such a name.
bool toutf8(const wchar_t* name, std::span<char> out);
