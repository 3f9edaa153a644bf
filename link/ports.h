// Access to the three registers of the first parallel port, through the port-access library
// inpout32 or through the processor's port instructions; the build chooses one.
#pragma once

inline constexpr unsigned short dataport = 0x378;
inline constexpr unsigned short statusport = 0x379;
inline constexpr unsigned short controlport = 0x37A;

// How the registers are reached, for --help: "through inpout32.dll" or the port instructions.
extern const char portaccess[];
// Bind port access at start-up; ends the program with its start-up failure message.
void bindports();
void outb(unsigned char value, unsigned short port);
unsigned char inb(unsigned short port);
