// The x86 port instructions. On Windows the right to use the ports is the user's to arrange
// (a port driver that opens them to programs, or an old system); without it each instruction
// raises a privileged-instruction exception. The ports are tried once at start, so a program
// without the right ends there, saying what it needs, instead of crashing in its first request.
#include <windows.h>

#include "platform/portio.h"
#include "platform/startup.h"

namespace {

unsigned short firstport, lastport;

// Only the port instructions' own fault is ours; every other exception goes its usual way.
LONG CALLBACK portfault(EXCEPTION_POINTERS* info)
{
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_PRIV_INSTRUCTION)
        return EXCEPTION_CONTINUE_SEARCH;
    startnote("ports 0x%X to 0x%X: privileged instruction: this program needs a port driver that opens "
              "the ports to it; without one, use the -lib program with inpout32.dll (see readme.txt)",
              firstport, lastport);
    endprocess(1);
}

} // namespace

void portrights(unsigned short first, unsigned short count)
{
    firstport = first;
    lastport = static_cast<unsigned short>(first + count - 1);
    if (!AddVectoredExceptionHandler(1, portfault))
        return; // no way to tell the fault: the ports are used as they are
    // Reading the registers changes nothing on a parallel port.
    for (unsigned short port = first; port <= lastport; ++port)
        portin(port);
}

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
