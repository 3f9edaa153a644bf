// The parts of the link contract that both parallel-port cables share.
#include "link/link.h"
#include "link/ports.h"
#include "state/log.h"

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
