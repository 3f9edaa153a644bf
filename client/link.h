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
        // An abort: assert the request line from bit `bit` on and end the byte (put/get
        // return false) once the server has examined the line; request() then starts the
        // next request on the line still asserted.
        assertrequest,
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
    // The server's link second, when it is not the specified one (the tests' quick programs):
    // the waits that stand in for it (an abort's hold of the request line) keep their share.
    virtual void setserversecond(int) {}
    // Arrange a fault for the next byte; false when this link cannot produce it.
    virtual bool inject(fault) { return false; }
    // Push out bytes the link has gathered (the serial line writes a request's bytes together,
    // before its next get); false when they could not all be written.
    virtual bool send() { return true; }
};

// The clocked-bit cable in wiring 'A' to 'D' over the virtual cable's port file, which must
// exist (see createportfile). Opening sets the client's lines idle, so open it before the
// server starts. nullptr when the wiring is unknown or the file cannot be mapped.
std::unique_ptr<link> openclocked(char wiring, const std::string& portfile, int timeoutms = 2000);

// The nibble cable over the virtual cable's port file, which must exist. It can stall after a
// byte's low half (fault::stopafter with a bit of 0 to 3); it has no request line.
std::unique_ptr<link> opennibble(const std::string& portfile, int timeoutms = 2000);

// The serial line over a terminal device (a serial port, or one end of a pseudo-terminal pair),
// set raw at 115200 8N1 with RTS/CTS. nullptr when it cannot be opened or set.
std::unique_ptr<link> openserial(const std::string& device, int timeoutms = 2000);
// A new pseudo-terminal whose other side the server opens as its port: device receives that
// side's path (for FENNELD_COM2). The link holds both sides, so the line never hangs up.
std::unique_ptr<link> openpseudoserial(std::string& device, int timeoutms = 2000);

} // namespace client
