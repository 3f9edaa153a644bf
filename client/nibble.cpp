// The Commodore's end of the nibble cable over the virtual cable: the client presents a half on
// status bits 3 to 6 with the handshake line (status bit 7), and learns that the server has
// taken or presented a half from the strobe counter, its edge-triggered input.
#include <chrono>
#include <sched.h>
#include <thread>

#include "client/link.h"
#include "client/pollwait.h"
#include "client/portfile.h"

namespace client {
namespace {

using clock = std::chrono::steady_clock;

constexpr std::uint8_t handshake = 0x80;

std::uint8_t lines(bool handshakeline, unsigned half)
{
    return static_cast<std::uint8_t>((handshakeline ? handshake : 0) | (half & 0x0F) << 3);
}

struct nibblelink final : link {
    explicit nibblelink(int ms) : timeoutms(ms) {}

    // Wait until the server has strobed once more since `before`; false after the time-out.
    // Spins first (a transfer's answer comes within microseconds), then yields, then naps,
    // so that a long wait (the server's 100 ms request poll) costs little.
    bool strobed(std::uint8_t before)
    {
        return pollwithin(timeoutms, [&] { return regs.load(portfile::strobe) != before; });
    }

    // Present the lines and wait for the strobe that answers them.
    bool exchange(std::uint8_t status)
    {
        std::uint8_t before = regs.load(portfile::strobe);
        regs.store(portfile::status, status);
        return strobed(before);
    }

    // The command byte's first half is itself the request signal.
    bool request() override { return true; }

    bool put(std::uint8_t byte) override
    {
        if (!exchange(lines(true, byte & 0x0F)))
            return false;
        if (stopafterlow) {
            stopafterlow = false;
            return false;
        }
        return exchange(lines(false, byte >> 4));
    }

    bool get(std::uint8_t& byte) override
    {
        // The client's half lines stay 0, so that a server not expecting a byte never takes
        // this for a request.
        if (!exchange(lines(true, 0)))
            return false;
        unsigned low = regs.load(portfile::data) & 0x0F;
        if (stopafterlow) {
            stopafterlow = false;
            return false;
        }
        if (!exchange(lines(false, 0)))
            return false;
        byte = static_cast<std::uint8_t>(low | (regs.load(portfile::data) & 0x0F) << 4);
        return true;
    }

    void settimeout(int ms) override { timeoutms = ms; }

    // A half carries bits 0 to 3 or 4 to 7: the only stall this cable can make is after the
    // low half. It has no request line to assert.
    bool inject(fault f) override
    {
        if (f.what != fault::stopafter || f.bit > 3)
            return false;
        stopafterlow = true;
        return true;
    }

    int timeoutms;
    portmap regs;
    bool stopafterlow = false;
};

} // namespace

std::unique_ptr<link> opennibble(const std::string& portfile, int timeoutms)
{
    auto l = std::make_unique<nibblelink>(timeoutms);
    if (!l->regs.map(portfile))
        return nullptr;
    // Between bytes the handshake line is 0.
    l->regs.store(portfile::status, lines(false, 0));
    return l;
}

} // namespace client
