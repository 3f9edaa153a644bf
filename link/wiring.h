// The four wirings of the clocked-bit cable: one logical protocol over different register bits.
#pragma once

#include <array>
#include <cstdint>

struct wiring {
    char name;                 // 'A' to 'D'
    // Control-register values written in each state.
    std::uint8_t idle;         // clock-out 0, data-out 0
    std::uint8_t answer;       // clock-out 0, data-out 1 (also: receiving with clock-out 0)
    std::uint8_t receivehigh;  // receiving, clock-out 1
    std::uint8_t send1low, send1high; // sending a 1 bit: clock-out 0, clock-out 1
    std::uint8_t send0low, send0high; // sending a 0 bit: clock-out 0, clock-out 1
    // Inputs: the register read and the masks and levels of the client's lines.
    unsigned short inputport;
    std::uint8_t clockmask, clockone;     // clock-in is 1 when (in & clockmask) == clockone
    std::uint8_t datamask, dataone;       // data-in is 1 when (in & datamask) == dataone
    std::uint8_t requestmask, requestasserted; // request when (in & requestmask) == requestasserted
};

inline constexpr std::array<wiring, 4> wirings{{
    //  idle  answer rcv1  s1lo  s1hi  s0lo  s0hi   input  clock-in    data-in     request
    {'A', 0x02, 0x00, 0x08, 0x00, 0x08, 0x02, 0x0A, 0x379, 0x10, 0x10, 0x20, 0x00, 0x80, 0x00},
    {'B', 0x01, 0x03, 0x07, 0x03, 0x07, 0x01, 0x05, 0x379, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    {'C', 0x06, 0x04, 0x00, 0x04, 0x00, 0x06, 0x02, 0x379, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    {'D', 0x02, 0x00, 0x08, 0x00, 0x08, 0x02, 0x0A, 0x37A, 0x01, 0x00, 0x02, 0x02, 0x08, 0x08},
}};

// The wiring of this program, chosen at build time.
extern const wiring* cable;
