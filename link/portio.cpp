// Port access through the processor's own port instructions.
#include "link/ports.h"
#include "platform/portio.h"

const char portaccess[] = "through the processor's port instructions";

void bindports() { portrights(dataport, 3); }

void outb(unsigned char value, unsigned short port) { portout(value, port); }

unsigned char inb(unsigned short port) { return portin(port); }
