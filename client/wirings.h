// The four wirings of the clocked-bit cable as the Commodore's side sees them: which register
// bits and levels carry the server's two lines and the client's three. Stated here on its own,
// from the cable's wiring table, and not taken from the server: a server that got a wiring
// wrong must meet a client that has it right.
#pragma once

#include <array>
#include <cstdint>

namespace client {

struct clockedwiring {
    char name; // 'A' to 'D'
    // The server's lines, read from the control register it writes: a line is 1 when
    // (control & mask) == one.
    std::uint8_t clockoutmask, clockoutone;
    std::uint8_t dataoutmask, dataoutone;
    // The control values of the server's idle state (clock-out 0, data-out 0) and of its
    // answer to a request (clock-out 0, data-out 1).
    std::uint8_t idle, answer;
    // The client's lines: in the status register, or (wiring D) pulled on the control
    // register's own bits, which the server reads back. Each is 1 (the request line:
    // asserted) when (register & mask) == one.
    bool oncontrol;
    std::uint8_t clockinmask, clockinone;
    std::uint8_t datainmask, datainone;
    std::uint8_t requestmask, requestasserted;
};

inline constexpr std::array<clockedwiring, 4> clockedwirings{{
    // Clock-out: control bit 3 is 1. Data-out: control bit 1 is 0. Clock-in: status bit 4 is 1;
    // data-in: status bit 5 is 0; request: status bit 7 is 0.
    {'A', 0x08, 0x08, 0x02, 0x00, 0x02, 0x00, false, 0x10, 0x10, 0x20, 0x00, 0x80, 0x00},
    // Clock-out: control bit 2 is 1. Data-out: control bit 1 is 1. Request: status bit 6 is 0.
    {'B', 0x04, 0x04, 0x02, 0x02, 0x01, 0x03, false, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    // Clock-out: control bit 2 is 0. Data-out: control bit 1 is 0. Inputs as in B.
    {'C', 0x04, 0x00, 0x02, 0x00, 0x06, 0x04, false, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    // Outputs as in A. Clock-in: control bit 0 reads 0; data-in: control bit 1 reads 1;
    // request: control bit 3 reads 1.
    {'D', 0x08, 0x08, 0x02, 0x00, 0x02, 0x00, true, 0x01, 0x00, 0x02, 0x02, 0x08, 0x08},
}};

// The wiring named 'A' to 'D' (or 'a' to 'd'); nullptr for any other name.
constexpr const clockedwiring* findwiring(char name)
{
    if (name >= 'a' && name <= 'd')
        name = static_cast<char>(name - 'a' + 'A');
    return name >= 'A' && name <= 'D' ? &clockedwirings[static_cast<std::size_t>(name - 'A')] : nullptr;
}

} // namespace client
