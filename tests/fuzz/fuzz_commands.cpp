// The drive command interpreter on any command text, against a fresh copy of the fixture tree
// behind the confining seam: MD, RD, S and CD act on that tree only.
#include <cstdint>
#include <vector>

#include "drive/drive.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    jail::enter();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jail::enter();
    jail::resetchannels();
    jail::restore();
    // At most 255 bytes and a terminator, as the open and write requests hand it over.
    std::vector<unsigned char> text(data, data + std::min<std::size_t>(size, 255));
    text.push_back(0);
    commandchannel(text.data(), text.size() - 1);
    fuzzcheck::channeltable();
    return 0;
}
