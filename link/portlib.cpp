// Port access through the outside library inpout32, loaded by its file name at start-up.
#include <cerrno>
#include <cstring>

#include "link/ports.h"
#include "platform/library.h"
#include "platform/startup.h"

#ifdef _WIN32
#define INPOUT_CALL __stdcall
#else
#define INPOUT_CALL
#endif

const char portaccess[] = "through the port library inpout32.dll";
const char portaccessname[] = "inpout32.dll";

namespace {
using inpfunction = short(INPOUT_CALL*)(short port);
using outfunction = void(INPOUT_CALL*)(short port, short value);

void* hLib = nullptr;
inpfunction inp32 = nullptr;
outfunction oup32 = nullptr;

// The loader's own account where it gives one (the file it tried), the failure named with its
// cause, and then the system's own line for it in the manner of err().
[[noreturn]] void fail(const char* what, const char* systemline)
{
    int cause = errno;
    if (const char* account = libraryfailure())
        startnote("%s", account);
    startnote("%s: %s", what, std::strerror(cause));
    errno = cause;
    startfail("%s", systemline);
}
} // namespace

void bindports()
{
    hLib = loadlibrary("inpout32.dll");
    if (!hLib)
        fail("cannot load inpout32.dll", "LoadLibrary Failed.\n");
    inp32 = reinterpret_cast<inpfunction>(findsymbol(hLib, "Inp32"));
    if (!inp32)
        fail("inpout32.dll has no function Inp32", "GetProcAddress for Inp32 Failed.\n");
    oup32 = reinterpret_cast<outfunction>(findsymbol(hLib, "Out32"));
    if (!oup32)
        fail("inpout32.dll has no function Out32", "GetProcAddress for Oup32 Failed.\n");
}

void outb(unsigned char value, unsigned short port)
{
    oup32(static_cast<short>(port), static_cast<short>(value));
}

unsigned char inb(unsigned short port)
{
    return static_cast<unsigned char>(inp32(static_cast<short>(port)) & 0xFF);
}
