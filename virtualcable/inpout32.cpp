// The virtual cable: a stand-in for inpout32.dll whose three parallel-port registers live in a
// shared file, so that a client process (or a test) plays the Commodore on the other side.
#include "virtualcable/layout.h"
#include "virtualcable/portmap.h"

#ifdef _WIN32
#define INPOUT_API extern "C" __declspec(dllexport) __stdcall
#else
#define INPOUT_API extern "C" __attribute__((visibility("default")))
#endif

namespace {

unsigned char* registers = nullptr;

// Mapped when the library is loaded, so a bad port file ends the program at its binding step,
// before the program has opened its log.
__attribute__((constructor)) void attach() { registers = mapregisters(); }

} // namespace

INPOUT_API short Inp32(short port)
{
    switch (static_cast<unsigned short>(port)) {
    case 0x378:
        return portfile::load(registers, portfile::data);
    case 0x379:
        return portfile::load(registers, portfile::status);
    case 0x37A:
        // The lines the client pulls read as 1 on top of what the server wrote.
        return static_cast<short>(portfile::load(registers, portfile::control) |
                                  portfile::load(registers, portfile::pulled));
    default:
        return 0xFF; // no device: floating lines
    }
}

INPOUT_API void Out32(short port, short value)
{
    auto byte = static_cast<unsigned char>(value & 0xFF);
    switch (static_cast<unsigned short>(port)) {
    case 0x378: {
        // Only the server writes the data register, so the previous value is its own.
        unsigned char old = portfile::load(registers, portfile::data);
        portfile::store(registers, portfile::data, byte);
        // The strobe's falling edge lands on the client's edge-triggered input.
        if ((old & 0x80) && !(byte & 0x80))
            std::atomic_ref<unsigned char>(registers[portfile::strobe]).fetch_add(1);
        break;
    }
    case 0x37A:
        portfile::store(registers, portfile::control, byte);
        break;
    default:
        break; // the status register is the client's
    }
}
