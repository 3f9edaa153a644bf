// resolv_path over a fixed tree, with any specification and either flag. The host path buffer
// has exactly its documented 1000 bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "drive/drive.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"

// Each input becomes one flag bit and one specification, passed to resolv_path inside the
// temporary tree; the checks then judge the result, the host path, the specification's length and
// the status line.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    jail::enter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    jail::enter();
    int flag = data[0] & 1;
    ++data, --size;
    std::size_t length = 0;
    // Stops at the first zero byte: input 01 41 00 42 gives flag 1 and the one-character
    // specification 0x41.
    while (length < size && length < 255 && data[length])
        ++length;
    std::vector<unsigned char> spec(data, data + length);
    spec.push_back(0);
    // Nonzero filler, so a terminator found below was written by the call.
    std::vector<char> path(hostpathsize, '\x7F');

    int result = resolv_path(spec.data(), path.data(), flag);
    if (result != 0 && result != 1)
        fuzzcheck::fail("result is neither 0 nor 1");
    const void* end = std::memchr(path.data(), 0, path.size());
    if (!end)
        fuzzcheck::fail("host path not terminated within 1000 bytes");
    std::size_t pathlength = static_cast<std::size_t>(static_cast<const char*>(end) - path.data());
    // An empty path passes too.
    if (pathlength > 0 && path[pathlength - 1] != '/')
        fuzzcheck::fail("host path does not end with '/'");
    if (std::strlen(reinterpret_cast<char*>(spec.data())) > length)
        fuzzcheck::fail("specification grew");
    fuzzcheck::statusline();
    return 0;
}
