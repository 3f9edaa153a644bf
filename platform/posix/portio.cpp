// The x86 port instructions, with the right to use the ports from ioperm().
#include <cerrno>

#include "platform/portio.h"
#include "platform/startup.h"

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>

// Port access from ioperm covers the calling thread and threads it creates later, so this runs
// before any thread that uses portin or portout starts.
void portrights(unsigned short first, unsigned short count)
{
    if (ioperm(first, count, 1) != 0)
        startfail("ioperm");
}

void portout(unsigned char value, unsigned short port)
{
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

unsigned char portin(unsigned short port)
{
    unsigned char value;
    // Without volatile the compiler could merge repeated reads of one port and miss a changed
    // line.
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}
#else
void portrights(unsigned short, unsigned short)
{
    // No system call has failed here, so errno is set by hand.
    errno = ENOSYS;
    startfail("ioperm");
}
void portout(unsigned char, unsigned short) {}
unsigned char portin(unsigned short) { return 0xFF; }
#endif
