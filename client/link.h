// The client's end of a link, played as the Commodore plays it. Every wait is bounded, so a
// test or the fennel tool never hangs on a server that does not answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace client {

// A fault for the link-fault tests, applied to the next byte moved. Bits count as on the
// cable: 7 is the first bit of a byte, 0 the last.
struct fault {
    enum kind {
        none,
        stopafter,     // stop clocking once bit `bit` has moved; put/get return false
        assertrequest, // assert the request line at bit `bit` and keep it asserted (an abort)
    };
    kind what = none;
    int bit = 0;
};

struct link {
    virtual ~link() = default;
    // Signal the start of a request and wait until the server is ready for the command byte
    // (the serial line has no signal: always true). False when the server did not answer.
    virtual bool request() = 0;
    // Move one byte; false when the server did not take or give it within the time-out.
    virtual bool put(std::uint8_t byte) = 0;
    virtual bool get(std::uint8_t& byte) = 0;
    // The bound of every single wait from now on.
    virtual void settimeout(int timeoutms) = 0;
    // Arrange a fault for the next byte; false when this link cannot produce it.
    virtual bool inject(fault) { return false; }
};

// The clocked-bit cable in wiring 'A' to 'D' over the virtual cable's port file, which must
// exist (see createportfile). Opening sets the client's lines idle, so open it before the
// server starts. nullptr when the wiring is unknown or the file cannot be mapped.
std::unique_ptr<link> openclocked(char wiring, const std::string& portfile, int timeoutms = 2000);

} // namespace client
