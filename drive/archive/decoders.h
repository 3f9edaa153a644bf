// Files whose bytes the drive reads as other bytes: a gzip is the file it holds ("disk.d64.gz"
// is a D64). Each kind is a row: its extension, the name its bytes are judged by once decoded,
// and the decoder, which fills a member cache slot. A new kind (a disk kept as its track data,
// read as the image it holds) is one more row; the image, tape and archive code then take the
// decoded bytes as they take any other.
#pragma once

#include <array>

#include "drive/dirops.h"
#include "drive/storage/membercache.h"
#include "drive/storage/storage.h"

struct decoder {
    const char* extension; // of the name, any case: "GZ"
    // The name the decoded bytes go by ("disk.d64.gz": "disk.d64"), from a name of this kind.
    void (*decodedname)(const char* name, char (&out)[hostnamesize]);
    // The decoded bytes of from into a member cache slot made under key, held; false with the
    // error channel set and the log told (shown names the file).
    bool (*decode)(const storage& from, const memberkey& key, const char* shown, int& slot);
};

extern const std::array<decoder, 2> decoders;

// The decoder that takes the name, or nullptr.
const decoder* decoderfor(const char* name);
// The name a file's bytes are judged by: its decoded name, or the name itself.
void judgedname(const char* name, char (&out)[hostnamesize]);
// Replace s by its decoded bytes when a decoder takes the name (the key names the undecoded
// file; the decoded bytes are kept under it and a mark). False with the error channel set and s
// closed.
bool decodeif(const char* name, memberkey key, const char* shown, storage& s);
