// The x86 port instructions. On Windows the right to use the ports is the user's to arrange
// (a port driver or an old system); the program asks for nothing.
#include "platform/portio.h"

void portrights(unsigned short, unsigned short) {}

void portout(unsigned char value, unsigned short port)
{
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

unsigned char portin(unsigned short port)
{
    unsigned char value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}
