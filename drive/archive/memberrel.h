// Relative files inside a ZIP: PC64 .r00 members, their records read by P, never written.
#pragma once

#include "drive/drive.h"
#include "drive/storage/storage.h"

// Bind the channel to the records of the .r00 member whose bytes s holds (taken over, closed
// with the channel); relative and asked as the open's specification has them. The open's
// status, the error channel set (s closed when it fails).
openresult memberrelopen(int channel, storage& s, bool relative, unsigned asked);
