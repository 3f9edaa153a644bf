// The drive command interpreter on any command text, against a fresh copy of the fixture tree
// behind the confining seam: MD, RD, S and CD act on that tree only. A P command finds a
// relative file open on channel 2, and the channel is read and written after it.
#include <cstdint>
#include <vector>

#include <cstring>

#include "drive/dirops.h"
#include "drive/relfile.h"
#include "state/status.h"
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
    constexpr int relchannel = 2;
    if (text[0] == 'P') {
        filespec spec{};
        std::strcpy(reinterpret_cast<char*>(spec.name), "REL");
        std::strcpy(reinterpret_cast<char*>(spec.type), "*");
        spec.relative = true;
        spec.recordlength = 7;
        if (hostdir.open(relchannel, "", spec, false).status != openreply::created)
            fuzzcheck::fail("relative file not created");
    }
    commandchannel(text.data(), text.size() - 1);
    fuzzcheck::channeltable();
    if (channelmode[relchannel] == &relfilechannel) {
        // Wherever P left it: a read gives no more than the rest of one record, a write is
        // taken or refused whole.
        const unsigned char* bytes = nullptr;
        unsigned char status = 0;
        std::size_t count = relfilechannel.read(relchannel, 0, bytes, status);
        if (count > 7 || (count && status != readreply::endpassed))
            fuzzcheck::fail("a read past one record");
        relfilechannel.readanswered(relchannel);
        const unsigned char record[] = {'A', 'B', 'C'};
        relfilechannel.write(relchannel, record, sizeof record);
        fuzzcheck::channeltable();
    }
    return 0;
}
