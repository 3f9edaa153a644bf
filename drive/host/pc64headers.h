// The Commodore names in PC64 headers, read once and kept: a folder of PC64 files costs about
// what a folder of plain names does, as no request reads every header again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drive/record.h"
#include "platform/hostfs.h"

// The 16 name bytes of the header of the PC64-named file hostname (length bytes) in the
// directory the host's watch calls directory (0: not watched), at hostpath. Kept by directory
// and name: taken as kept while the directory is quiet (watched, and no change told since its
// last walk) or the file's stamp (nullptr: unknown) is the one it had; else read again. False
// when the file has no header.
bool pc64headername(std::uint64_t directory, bool quiet, const char* hostname, std::size_t length,
                    const hoststamp* stamp, const char* hostpath, unsigned char (&name)[namelimit]);

// A PC64 header the drive has just written: the headers kept from earlier walks are read again.
void forgetpc64headers();
