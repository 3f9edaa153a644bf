// The ZIP and gzip readers on any bytes: the input is an archive, read from memory as an archive
// member's bytes are. Its directory is walked, every member's name converted and every member
// that is small enough read whole; whatever the bytes, no read goes outside them, no member
// takes more than it claims, and a member read without a status has the CRC-32 it claims.
#include <cstdint>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "drive/archive/zipnames.h"
#include "drive/archive/zipread.h"
#include "drive/storage/membercache.h"
#include "drive/storage/storage.h"
#include "tests/fuzz/checks.h"

namespace {

// Members claiming more than this are only checked for what their records say.
constexpr std::uint32_t readlimit = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    memberkey key;
    key.archive = {1, 1};
    std::strcpy(key.inner, "fuzz.zip");
    int slot = cachemake(key, size);
    if (slot < 0)
        fuzzcheck::fail("no cache slot for the input");
    if (size > 0)
        std::memcpy(cachebytes(slot).data(), data, size);
    storage s;
    memorystorage(slot, s);

    std::span<const unsigned char> directory;
    unsigned count = 0;
    if (zipdirectory(s, directory, count) == zipstatus::ok) {
        std::size_t at = 0;
        zipmember m;
        static std::vector<unsigned char> out;
        for (unsigned i = 0; i < count && zipnext(directory, at, m); ++i) {
            if (m.name < directory.data() || m.name + m.namelength > directory.data() + directory.size())
                fuzzcheck::fail("a member's name outside the directory");
            char name[hostpathsize];
            if (zipmembername(m, name) && std::strlen(name) >= sizeof name)
                fuzzcheck::fail("a member's name past its buffer");
            if (zipreadable(m) != zipstatus::ok || m.size > readlimit)
                continue;
            out.assign(m.size, 0);
            if (zipextract(s, m, out) == zipstatus::ok &&
                crc32(0, out.data(), static_cast<uInt>(out.size())) != m.crc)
                fuzzcheck::fail("a member read whole without the CRC-32 it claims");
            zipextract(s, m, std::span<unsigned char>(out.data(), std::min<std::size_t>(out.size(), 26)));
        }
    }
    std::uint32_t inflated = 0;
    if (gunzipsize(s, inflated) == zipstatus::ok && inflated <= readlimit) {
        static std::vector<unsigned char> out;
        out.assign(inflated, 0);
        gunzip(s, out);
    }
    storageclose(s);
    cachedrop(slot);
    return 0;
}
