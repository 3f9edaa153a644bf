// Port access through the outside library inpout32, loaded by its file name at start-up.
#include "link/ports.h"
#include "platform/library.h"
#include "platform/startup.h"

#ifdef _WIN32
#define INPOUT_CALL __stdcall
#else
#define INPOUT_CALL
#endif

namespace {
using inpfunction = short(INPOUT_CALL*)(short port);
using outfunction = void(INPOUT_CALL*)(short port, short value);

void* hLib = nullptr;
inpfunction inp32 = nullptr;
outfunction oup32 = nullptr;
} // namespace

void bindports()
{
    hLib = loadlibrary("inpout32.dll");
    if (!hLib)
        startfail("LoadLibrary Failed.\n");
    inp32 = reinterpret_cast<inpfunction>(findsymbol(hLib, "Inp32"));
    if (!inp32)
        startfail("GetProcAddress for Inp32 Failed.\n");
    oup32 = reinterpret_cast<outfunction>(findsymbol(hLib, "Out32"));
    if (!oup32)
        startfail("GetProcAddress for Oup32 Failed.\n");
}

void outb(unsigned char value, unsigned short port)
{
    oup32(static_cast<short>(port), static_cast<short>(value));
}

unsigned char inb(unsigned short port)
{
    return static_cast<unsigned char>(inp32(static_cast<short>(port)) & 0xFF);
}
