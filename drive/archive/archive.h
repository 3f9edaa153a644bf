// Archives entered as directories: the members a path leads to through them.
#pragma once

#include "drive/storage/storage.h"

// The member that inner ("games/disk1.d64", members of members after further '/') names in
// the host archive at archivepath, as a storage of its bytes; false with the error channel set
// and the log told.
bool archivemember(const char* archivepath, const char* inner, storage& s);
