// A G64 read as the D64 it holds: the decoder row of the G64 kind (drive/archive/decoders.h).
#pragma once

#include "drive/dirops.h"
#include "drive/storage/membercache.h"
#include "drive/storage/storage.h"

// "disk.g64" is judged as "disk.d64".
void g64decodedname(const char* name, char (&out)[hostnamesize]);
// The D64 and its error bytes decoded from the G64 in from, into a member cache slot made under
// key, held. The G64's own bytes are read into a slot of their own (under key and a further
// mark) only while they are decoded. False with 23 READ ERROR on the error channel and the log
// told, naming shown, when it cannot be decoded.
bool g64decodeinto(const storage& from, const memberkey& key, const char* shown, int& slot);
