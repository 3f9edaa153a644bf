// The real cable's inpout32.dll on Linux: the three registers of the first parallel port
// reached through the kernel's parallel-port device (ppdev), so no root rights are needed.
#pragma once

// The device's ioctl, a seam so that the register mapping can be tested without hardware.
extern int (*parport_ioctl)(int fd, unsigned long request, void* argument);

// Open and claim the device named by FENNELD_PARPORT, else /dev/parport0. On failure returns
// false with what failed ("open" or "claim") and leaves the reason in errno.
bool parport_attach(const char*& device, const char*& failedstep);
// Use an already opened device (tests).
void parport_use(int fd);

// What Inp32 and Out32 do: register values at 0x378 (data), 0x379 (status), 0x37A (control).
short parport_in(unsigned short port);
void parport_out(unsigned short port, unsigned char value);
