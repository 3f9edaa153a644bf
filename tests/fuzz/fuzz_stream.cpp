// A whole client byte stream fed to the command loop over the in-memory link, against a fresh
// copy of the fixture tree behind the confining seam: any sequence of requests, headers, names,
// lengths and CRCs, cut off anywhere (the end of the input is a client that stops sending; a
// prefix makes it stop taking). Afterwards the
// channel table must be sound and the server must serve the next request in full.
#include <cstdint>
#include <vector>

#include "link/memlink.h"
#include "server/fenneld.h"
#include "tests/fuzz/checks.h"
#include "tests/fuzz/jail.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    jail::enter();
    return 0;
}

namespace {

// Open channel 15 with an empty name (which leaves the status line alone) and read it whole:
// the reply must carry exactly the unread rest of the line, then the line resets to OK.
void servesnext()
{
    memlink::reset();
    std::vector<std::uint8_t> line(buffer[errorchannel].begin() + buffp[errorchannel],
                                   buffer[errorchannel].begin() + buffbytes[errorchannel]);
    memlink::feed({0x4F, 0x0F, 0x00});
    memlink::serve();
    if (memlink::take() != std::vector<std::uint8_t>{0x02})
        fuzzcheck::fail("open of channel 15 not answered 0x02");
    memlink::feed({0x52, 0x0F, 0xFF, 0x00, 0x00});
    memlink::serve();
    std::vector<std::uint8_t> reply = memlink::take();
    std::size_t count = line.size();
    std::vector<std::uint8_t> expected{0x00, static_cast<std::uint8_t>(~count & 0xFF),
                                       static_cast<std::uint8_t>(~count >> 8 & 0xFF)};
    expected.insert(expected.end(), line.begin(), line.end());
    expected.push_back(0x42);
    if (reply != expected)
        fuzzcheck::fail("read of channel 15 after the stream");
    fuzzcheck::statusline();
    if (buffbytes[errorchannel] != 19)
        fuzzcheck::fail("status line not reset to OK after it was read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    jail::enter();
    jail::resetchannels();
    jail::restore();
    // An input that starts with 0xFE (no request byte) stalls the server's sends: the client
    // takes as many bytes as the next byte says, then stops taking.
    if (size >= 2 && data[0] == 0xFE) {
        memlink::stallsends(data[1]);
        data += 2, size -= 2;
    }
    memlink::feed(std::span<const std::uint8_t>(data, size));
    memlink::serve();
    memlink::take();
    fuzzcheck::channeltable();
#ifdef FUZZ_HAVE_REQUESTS
    servesnext();
#else
    (void)servesnext;
#endif
    return 0;
}
