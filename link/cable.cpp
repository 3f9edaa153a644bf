// The parts of the link contract that both parallel-port cables share.
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "link/ports.h"
#include "state/log.h"

const char* const linkoperand = nullptr;

void linkdevice(const char*) {} // a cable has no device to name: the port is the first one

void linkdescription(char* text, unsigned size)
{
    std::snprintf(text, size, "%s on the first parallel port\n(0x378 to 0x37A), %s.", cablename(), portaccess);
}

void linksummary(char* link, unsigned linksize, char* device, unsigned devicesize)
{
    const char* name = cablename();
    std::snprintf(link, linksize, "%s", std::strncmp(name, "the ", 4) == 0 ? name + 4 : name);
    std::snprintf(device, devicesize, "LPT1 (0x378), %s", portaccessname);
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

void quietbegins() { lfsettle(); }

int sendbytes(const unsigned char* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        sendb(data[i]);
        if (tout)
            return tout;
    }
    return 0;
}

const char* linkgone() { return nullptr; }

void endrequest() { requestserved(); }

bool drainlink(unsigned) { return true; }
