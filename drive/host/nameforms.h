// The two forms of a name in a host directory: the host name (UTF-8 text on every host) and the
// PETSCII name the listing shows. One rule on every host, so that one folder lists the same
// bytes everywhere and every name the Commodore types makes a host name that lists back as typed.
#pragma once

#include <cstddef>

// The mark of a listed character that has no PETSCII form, or that the drive would read as
// syntax in a name: the look of the host's '_'.
inline constexpr unsigned char nameformmark = 0xA4;

// Append the host form of PETSCII text to out (size bytes, never past its end). A byte whose
// host character would not list back as that byte, or is reserved on some host (\ / : * ? " <
// > | , % and control bytes), is written as '%' and two upper-case hex digits; so is a '.' that
// would start the host name (hidden) and a ' ' or '.' that would end it (dropped by Windows).
// first: the text starts the host name; ends: the text ends it.
void appendhostform(char* out, std::size_t size, const unsigned char* text, bool first, bool ends);

// The listed form of part of a host name (length bytes at text) into out, at most limit bytes,
// the rest 0. A part the drive could have written itself lists as the text it was written from;
// any other as its characters: ASCII through topetscii, a Latin letter with an accent as its
// letter, every other character (or a byte that is no UTF-8) as one nameformmark.
void listedform(const char* text, std::size_t length, bool first, bool ends, unsigned char* out, std::size_t limit);

// Characters the drive reads as syntax anywhere in a name.
bool namesyntax(unsigned char c);

// Characters the drive reads as syntax in a listed name of limit bytes (* ? , : = /, a leading $,
// an empty name) become nameformmark, so that every command reaches the entry by it. A leading
// '@' stays: without a ':' after it, it is part of a plain name.
void marksyntax(unsigned char* name, std::size_t limit);
