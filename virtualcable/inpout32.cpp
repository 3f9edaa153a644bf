// The virtual cable: a stand-in for inpout32.dll whose three parallel-port registers live in a
// shared file, so that a client process (or a test) plays the Commodore on the other side.
#include <array>
#include <thread>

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

// The server polls a register until the client moves it. On a machine with a processor to
// spare for each side the client answers within a few polls, so the first ones spin at full
// speed; a longer fruitless streak means the client may be waiting for this very processor,
// so now and then a poll gives it away. Only now and then: the server's next steps after a
// wait (a deadline that passed, a request that follows) must stay as quick as on a real port,
// which has no other side on the machine to wait for.
constexpr unsigned spinpolls = 2048;
constexpr unsigned yieldevery = 64;

struct streak {
    short last = -1;
    unsigned polls = 0;
};
// Only the server's worker polls, so plain statics serve (a thread-local would cost a lookup
// on every poll of a library built position-independent).
std::array<streak, 3> streaks;

short watched(std::size_t reg, short value)
{
    streak& s = streaks[reg];
    if (value != s.last) {
        s.last = value;
        s.polls = 0;
    } else if (++s.polls >= spinpolls && s.polls % yieldevery == 0) {
        std::this_thread::yield();
    }
    return value;
}

} // namespace

INPOUT_API short Inp32(short port)
{
    switch (static_cast<unsigned short>(port)) {
    case 0x378:
        return watched(0, portfile::load(registers, portfile::data));
    case 0x379:
        return watched(1, portfile::load(registers, portfile::status));
    case 0x37A:
        // The lines the client pulls read as 1 on top of what the server wrote.
        return watched(2, static_cast<short>(portfile::load(registers, portfile::control) |
                                             portfile::load(registers, portfile::pulled)));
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
