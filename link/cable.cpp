// The parts of the link contract that both parallel-port cables share.
#include <cstdio>

#include "link/link.h"
#include "link/ports.h"
#include "state/log.h"

const char* const linkoperand = nullptr;

void linkdevice(const char*) {} // a cable has no device to name: the port is the first one

void linkdescription(char* text, unsigned size)
{
    std::snprintf(text, size, "%s on the first parallel port\n(0x378 to 0x37A), %s.", cablename(), portaccess);
}

void linkinit() { bindports(); }

void linkshutdown() {}

void timeout(int)
{
    lfwrite("Timeout.\n");
    tout = 1;
}

bool awaitcommand(unsigned char& command)
{
    canceldeadline();
    waitrequest();
    if (tout)
        return false;
    command = getb();
    if (tout)
        return false;
    // A handler starts with no deadline pending; its first link byte arms it again.
    canceldeadline();
    return true;
}

const char* linkgone() { return nullptr; }

void endrequest() { requestserved(); }

bool drainlink(unsigned) { return true; }
