// Access to the three registers of the first parallel port, through the port-access library
// inpout32 or through the processor's port instructions; the build chooses one.
#pragma once

#include <array>
#include <cstdint>

inline constexpr unsigned short dataport = 0x378;
inline constexpr unsigned short statusport = 0x379;
inline constexpr unsigned short controlport = 0x37A;

// How the registers are reached: in a sentence for --help ("through the port library
// inpout32.dll"), and in a word or two for the status window ("inpout32.dll").
extern const char portaccess[];
extern const char portaccessname[];
// Bind port access at start-up; ends the program with its start-up failure message.
void bindports();
void outb(unsigned char value, unsigned short port);
unsigned char inb(unsigned short port);

// The standard PC assignment of the register bits the cables use to the pins of the port's 25-pin
// connector, and the bits the port hardware inverts between register and pin. The drivers work
// in register values only; the cable pictures (tools/cablepictures.cpp) show the pins.
struct portpin {
    unsigned short port;
    std::uint8_t bit;
    std::uint8_t pin;
    const char* signal; // the pin's name on a printer port
    bool inverted;      // a register bit 1 is the pin low
};

inline constexpr std::array<portpin, 17> portpins{{
    {dataport, 0, 2, "Data 0", false},
    {dataport, 1, 3, "Data 1", false},
    {dataport, 2, 4, "Data 2", false},
    {dataport, 3, 5, "Data 3", false},
    {dataport, 4, 6, "Data 4", false},
    {dataport, 5, 7, "Data 5", false},
    {dataport, 6, 8, "Data 6", false},
    {dataport, 7, 9, "Data 7", false},
    {statusport, 3, 15, "Error", false},
    {statusport, 4, 13, "Select", false},
    {statusport, 5, 12, "Paper-Out", false},
    {statusport, 6, 10, "Acknowledge", false},
    {statusport, 7, 11, "Busy", true},
    {controlport, 0, 1, "Strobe", true},
    {controlport, 1, 14, "Auto-Feed", true},
    {controlport, 2, 16, "Init", false},
    {controlport, 3, 17, "Select-In", true},
}};
// Pins 18 to 25 are ground.
