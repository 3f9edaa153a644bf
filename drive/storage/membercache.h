// Bytes made from archives (members inflated, disks decoded), kept across requests within a
// fixed budget: one slot per member, found again by the archive's host identity, size and
// modification time and the member's path inside it, so that an archive changed on the host is
// read afresh. A slot is held while a storage of it is open and is never dropped then; the
// least recently used of the others go first when room is needed.
#pragma once

#include <cstddef>
#include <span>

#include "drive/drive.h"
#include "platform/fileid.h"

// The most one member may hold, and the most all slots hold together.
inline constexpr std::size_t memberlimit = 16u << 20;
inline constexpr std::size_t cachebudget = 16u << 20;
inline constexpr int cacheslots = 8;

struct memberkey {
    fileid archive;                // the host file the path starts in
    long long size = 0, modified = 0;
    char inner[hostpathsize] = ""; // the member's path from there ("games/disk1.d64")
};

// The slot holding that key's bytes, held; -1 when none does.
int cachefind(const memberkey& key);
// A slot for length bytes under the key, held, its bytes to be filled by the caller; -1 with
// 70 NO CHANNEL on the error channel when the held slots leave no room.
int cachemake(const memberkey& key, std::size_t length);
// Bytes that could not be made after all: the slot is released and forgotten.
void cachedrop(int slot);
std::span<unsigned char> cachebytes(int slot);
// What a storage of the slot tells as its identity: the same for the same member of the same
// archive, another for every other.
fileid cacheidentity(int slot);
void cachehold(int slot);
void cacherelease(int slot);
// The key of a host archive and a member path in it; false when the host cannot tell.
bool memberkeyof(const char* archivepath, const char* inner, memberkey& key);
