// The lines of the nibble cable: register bits of the status and data ports. The client
// presents a half on status bits 3 to 6 and announces it on the handshake line; the server
// presents a half on data bits 0 to 3 and pulses the strobe once per half.
#pragma once

inline constexpr unsigned char handshakebit = 0x80; // status: 1 announces the low half, 0 the high half
inline constexpr unsigned char halfmask = 0x78;     // status bits 3 to 6: the client's half
inline constexpr unsigned char serverhalfmask = 0x0F; // data bits 0 to 3: the server's half
inline constexpr unsigned char strobebit = 0x80;    // data port: pulsed once per half-byte
