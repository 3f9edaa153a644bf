// Port access through the processor's own port instructions.
#include "link/ports.h"
#include "platform/portio.h"
#include "platform/privileges.h"

const char portaccess[] = "through the processor's port instructions";
const char portaccessname[] = "port instructions";

// Root is needed for the port rights alone: given up before the log and the folder are opened.
void bindports()
{
    portrights(dataport, 3);
    giveuproot();
}

void outb(unsigned char value, unsigned short port) { portout(value, port); }

unsigned char inb(unsigned short port) { return portin(port); }
