// The processor's port instructions replaced by the registers of the virtual cable, for a test
// build of an -io program: everything else (the port rights first, then root given up, then
// the log) is the program's own.
#include <cerrno>

#include "platform/library.h"
#include "platform/portio.h"
#include "platform/startup.h"

namespace {
using inpfunction = short (*)(short port);
using outfunction = void (*)(short port, short value);
inpfunction inp32 = nullptr;
outfunction oup32 = nullptr;
} // namespace

// Where the real program asks the system for the ports, this one maps the virtual cable's, by
// its full name: a program given capabilities is run without LD_LIBRARY_PATH.
void portrights(unsigned short, unsigned short)
{
    void* cable = loadlibrary(FENNELD_VIRTUALCABLE);
    if (!cable || !(inp32 = reinterpret_cast<inpfunction>(findsymbol(cable, "Inp32"))) ||
        !(oup32 = reinterpret_cast<outfunction>(findsymbol(cable, "Out32"))))
        startfail("the virtual cable");
}

void portout(unsigned char value, unsigned short port) { oup32(static_cast<short>(port), value); }

unsigned char portin(unsigned short port) { return static_cast<unsigned char>(inp32(static_cast<short>(port)) & 0xFF); }
