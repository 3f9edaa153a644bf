// The client's end of a link, played as the Commodore plays it. Every wait is bounded, so a
// test or the fennel tool never hangs on a server that does not answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace client {

struct link {
    virtual ~link() = default;
    // Signal the start of a request and wait until the server is ready for the command byte
    // (the serial line has no signal: always true). False when the server did not answer.
    virtual bool request() = 0;
    // Move one byte; false when the server did not take or give it within the time-out.
    virtual bool put(std::uint8_t byte) = 0;
    virtual bool get(std::uint8_t& byte) = 0;
};

// The clocked-bit cable in wiring 'A' to 'D' over the virtual cable's port file.
std::unique_ptr<link> openclocked(char wiring, const std::string& portfile, int timeoutms = 2000);

} // namespace client
