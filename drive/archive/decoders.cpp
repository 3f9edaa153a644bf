// The decoders' rows, and the step that applies them.
#include "drive/archive/decoders.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "drive/archive/g64storage.h"
#include "drive/archive/zipread.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

bool hasextension(const char* name, const char* extension)
{
    const char* dot = std::strrchr(name, '.');
    if (!dot || dot == name || std::strlen(dot + 1) != std::strlen(extension))
        return false;
    for (std::size_t i = 0; extension[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(dot[1 + i])) != extension[i])
            return false;
    return true;
}

// The name without its last extension.
void withoutextension(const char* name, char (&out)[hostnamesize])
{
    const char* dot = std::strrchr(name, '.');
    std::size_t length = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    length = std::min(length, sizeof out - 1);
    std::memcpy(out, name, length);
    out[length] = 0;
}

bool gzipdecode(const storage& from, const memberkey& key, const char* shown, int& slot)
{
    std::uint32_t size = 0;
    zipstatus status = gunzipsize(from, size);
    if (status == zipstatus::ok) {
        slot = cachemake(key, size);
        if (slot < 0)
            return false;
        status = gunzip(from, cachebytes(slot));
        if (status != zipstatus::ok)
            cachedrop(slot);
    }
    if (status != zipstatus::ok) {
        ziperror(status, shown, nullptr);
        return false;
    }
    return true;
}

} // namespace

const std::array<decoder, 2> decoders = {{
    {"GZ", withoutextension, gzipdecode},
    // A G64's track data, decoded into the D64 it holds with one error byte per sector.
    {"G64", g64decodedname, g64decodeinto},
}};

const decoder* decoderfor(const char* name)
{
    for (const auto& d : decoders)
        if (hasextension(name, d.extension))
            return &d;
    return nullptr;
}

void judgedname(const char* name, char (&out)[hostnamesize])
{
    const decoder* d = decoderfor(name);
    if (d) {
        d->decodedname(name, out);
        return;
    }
    std::size_t length = std::min(std::strlen(name), sizeof out - 1);
    std::memcpy(out, name, length);
    out[length] = 0;
}

bool decodeif(const char* name, memberkey key, const char* shown, storage& s)
{
    const decoder* d = decoderfor(name);
    if (!d)
        return true;
    // The decoded bytes are kept beside the undecoded ones, under the same path and a mark no
    // member name ends in.
    std::size_t length = std::strlen(key.inner);
    if (length + 2 > sizeof key.inner) {
        storageclose(s);
        seterror(dos::notfound, 0);
        return false;
    }
    key.inner[length] = '\x01';
    key.inner[length + 1] = 0;
    int slot = cachefind(key);
    if (slot < 0 && !d->decode(s, key, shown, slot)) {
        storageclose(s);
        return false;
    }
    storageclose(s);
    memorystorage(slot, s);
    return true;
}
