// A whole client byte stream fed to the command loop over the in-memory link, against a fresh
// copy of the fixture tree behind the confining seam: any sequence of requests, headers, names,
// lengths and CRCs, cut off anywhere (the end of the input is a client that stops sending; a
// prefix makes it stop taking). Afterwards the
// channel table must be sound and the server must serve the next request in full.
#include <cstdint>
#include <cstring>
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

using bytes = std::vector<std::uint8_t>;

// One request served on a link reset; what the server sent.
std::vector<std::uint8_t> served(std::initializer_list<std::uint8_t> request, std::size_t stall = SIZE_MAX)
{
    memlink::reset();
    memlink::stallsends(stall);
    memlink::feed(request);
    memlink::serve(dispatch);
    return memlink::take();
}

// The reply to a read of length bytes: acknowledgement, count field, data, status byte.
std::vector<std::uint8_t> readreply(const std::vector<std::uint8_t>& data, std::uint8_t status)
{
    std::size_t count = data.size();
    std::vector<std::uint8_t> reply;
    reply.reserve(count + 4);
    reply.push_back(0x00);
    reply.push_back(static_cast<std::uint8_t>(~count & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(~count >> 8 & 0xFF));
    reply.insert(reply.end(), data.begin(), data.end());
    reply.push_back(status);
    return reply;
}

std::vector<std::uint8_t> of(const char* text) { return {text, text + std::strlen(text)}; }

void expect(const bytes& got, const bytes& expected, const char* what)
{
    if (got != expected)
        fuzzcheck::fail(what, expected, got);
}

// Whatever the stream left, the server serves the next requests in full, and a read that the
// client breaks off after the acknowledgement leaves its whole block consumed: the version
// line is asked for and read 4 bytes at first, then the rest of it, and then the OK line that
// follows a line read whole. A listing the same: read whole, then again 4 bytes and the rest.
// Every expected byte is spelled out or was seen by the client, none taken from the server.
void servesnext()
{
    const std::vector<std::uint8_t> version = of("73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
    expect(served({0x4F, 0x0F, 'U', 'I', 0x00}), bytes{0x02}, "open of channel 15 with UI not answered 0x02");
    expect(served({0x52, 0x0F, 0x04, 0x00, 0x00}, 1), bytes{0x00},
        "a read the client stops taking after its acknowledgement");
    expect(served({0x52, 0x0F, 0xFF, 0x00, 0x00}), readreply({version.begin() + 4, version.end()}, 0x42),
        "read of channel 15 after a broken-off read of 4 bytes");
    expect(served({0x52, 0x0F, 0xFF, 0x00, 0x00}), readreply(of("00, OK,000,000,000\r"), 0x42),
        "status line not OK after it was read whole");
    fuzzcheck::statusline();

    expect(served({0x4F, 0x00, '$', 0x00}), bytes{0x00}, "open of a listing not answered 0x00");
    std::vector<std::uint8_t> whole = served({0x52, 0x00, 0xFF, 0xFF, 0x00});
    if (whole.size() < 4 + 64 || whole.back() != 0x42)
        fuzzcheck::fail("listing not read whole", {}, whole);
    std::vector<std::uint8_t> listing(whole.begin() + 3, whole.end() - 1);
    expect(served({0x4F, 0x00, '$', 0x00}), bytes{0x00}, "a second open of the listing not answered 0x00");
    expect(served({0x52, 0x00, 0x04, 0x00, 0x00}, 1), bytes{0x00},
        "a listing read the client stops taking after its acknowledgement");
    expect(served({0x52, 0x00, 0xFF, 0xFF, 0x00}), readreply({listing.begin() + 4, listing.end()}, 0x42),
        "listing read after a broken-off read of 4 bytes");
    served({0x43, 0x00, 0x00});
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
    memlink::serve(dispatch);
    memlink::take();
    fuzzcheck::channeltable();
    servesnext();
    return 0;
}
