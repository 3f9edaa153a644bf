// The Commodore's end of the clocked-bit cable over the virtual cable: the mirror of the
// server's getb and sendb, with the register bits and levels of the client's own statement of
// the wirings (client/wirings.h).
#include <algorithm>
#include <chrono>
#include <sched.h>
#include <thread>

#include "client/link.h"
#include "client/pollwait.h"
#include "client/portfile.h"
#include "client/wirings.h"

namespace client {
namespace {

using clock = std::chrono::steady_clock;

// One line of the client's: the register bits for level 1 and for level 0.
constexpr std::uint8_t level(bool one, std::uint8_t mask, std::uint8_t onevalue)
{
    return one ? onevalue : static_cast<std::uint8_t>(mask & ~onevalue);
}

struct clockedlink final : link {
    clockedlink(const clockedwiring& w, int ms) : cable(w), timeoutms(ms)
    {
        // Wirings A to C read the client in the status register; D reads the control lines
        // the client pulls, on top of what the server writes there.
        input = w.oncontrol ? portfile::pulled : portfile::status;
    }

    bool request() override;
    bool put(std::uint8_t byte) override;
    bool get(std::uint8_t& byte) override;
    void settimeout(int ms) override { timeoutms = ms; }
    void setserversecond(int ms) override { settlems = std::max(1, ms * 3 / 10); }
    bool inject(fault f) override
    {
        next = f;
        return true;
    }

    // Present the client's three lines in one store, as the hardware changes them at once.
    void drive()
    {
        regs.store(input, static_cast<std::uint8_t>(
                              level(clockin, cable.clockinmask, cable.clockinone) |
                              level(datain, cable.datainmask, cable.datainone) |
                              level(requesting, cable.requestmask, cable.requestasserted)));
    }
    std::uint8_t control() const { return regs.load(portfile::control); }
    bool clockout(std::uint8_t c) const { return (c & cable.clockoutmask) == cable.clockoutone; }
    bool dataout(std::uint8_t c) const { return (c & cable.dataoutmask) == cable.dataoutone; }

    // Poll the control register until `ready` holds; false after the time-out. Spins first,
    // as a transfer's answer comes within microseconds, then yields, then naps, so that a
    // long wait (the server's 100 ms request poll) costs little.
    template <typename condition> bool waitfor(condition ready, std::uint8_t& seen)
    {
        return pollwithin(timeoutms, [&] { return ready(seen = control()); });
    }

    // The fault due at this bit, if any. An abort asserts the request line with the bit and
    // ends the byte at the next bit where the server examines the line (6, 4, 2, 0).
    enum class step { go, stop, abort };
    step faultat(int bit, bool sending)
    {
        if (next.what == fault::assertrequest && bit <= next.bit) {
            requesting = true;
            // Sending, the server reads the line with each even bit; receiving, right after
            // its falling edge, which follows the client's answer to the bit before.
            if (bit % 2 == 0 && (sending || bit < next.bit)) {
                next = {};
                return step::abort;
            }
        }
        if (next.what == fault::stopafter && next.bit == bit) {
            next = {};
            return step::stop;
        }
        return step::go;
    }
    // After an abort the client holds the line until the server has surely examined it: at
    // once when its clock is seen to follow the bit, else after a settling time. (The server
    // passes through that state quickly, so a busy machine may hide it from the client.)
    bool abortdone(bool clockfollows)
    {
        std::uint8_t seen = 0;
        int bound = timeoutms;
        timeoutms = settlems;
        if (!clockfollows || !waitfor([&](std::uint8_t c) { return clockout(c); }, seen))
            std::this_thread::sleep_until(clock::now() + std::chrono::milliseconds(clockfollows ? 0 : settlems));
        timeoutms = bound;
        return false;
    }
    int settlems = 300; // well inside the server's one-second wait for the release

    const clockedwiring& cable;
    int timeoutms;
    std::size_t input = portfile::status;
    portmap regs;
    bool clockin = true; // 1 between bytes
    bool datain = false;
    bool requesting = false;
    fault next;
};

bool clockedlink::request()
{
    std::uint8_t seen = 0;
    if (!requesting) {
        // The server holds the idle state for as long as it waits with the line released.
        if (!waitfor([&](std::uint8_t c) { return c == cable.idle; }, seen))
            return false;
        requesting = true;
        clockin = true;
        drive();
    }
    for (;;) {
        if (!waitfor([&](std::uint8_t c) { return c == cable.answer; }, seen)) {
            requesting = false;
            drive();
            return false;
        }
        requesting = false;
        clockin = true;
        drive();
        // The same value is left by a transfer the server had not yet abandoned: only the
        // server's getb for the command byte raises clock-out; its request wait shows idle.
        if (!waitfor([&](std::uint8_t c) { return clockout(c) || c == cable.idle; }, seen))
            return false;
        if (clockout(seen))
            return true;
        requesting = true;
        drive();
    }
}

bool clockedlink::put(std::uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit) {
        bool odd = bit & 1;
        std::uint8_t seen = 0;
        // The server raises clock-out for bit 7 and then follows each bit the client gives.
        if (!waitfor([&](std::uint8_t c) { return clockout(c) == odd; }, seen))
            return false;
        step s = faultat(bit, true);
        datain = byte >> bit & 1;
        clockin = !odd; // bits 7, 5, 3, 1 come with clock-in 0
        drive();
        if (s == step::stop)
            return false;
        if (s == step::abort)
            return abortdone(bit != 0); // bit 0 is not answered
    }
    // The server does not answer bit 0; its next write shows it has taken the byte.
    return true;
}

bool clockedlink::get(std::uint8_t& byte)
{
    unsigned value = 0;
    for (int bit = 7; bit >= 0; --bit) {
        bool odd = bit & 1;
        std::uint8_t seen = 0;
        // Odd bits come with a rising clock-out edge, even bits with a falling one, after
        // which the server examines the request line.
        if (!waitfor([&](std::uint8_t c) { return clockout(c) == odd; }, seen))
            return false;
        value = value << 1 | (dataout(seen) ? 1u : 0u);
        step s = faultat(bit, false);
        clockin = !odd;
        drive();
        if (s == step::stop)
            return false;
        if (s == step::abort)
            return abortdone(false);
    }
    byte = static_cast<std::uint8_t>(value);
    return true;
}

} // namespace

std::unique_ptr<link> openclocked(char wiring, const std::string& portfile, int timeoutms)
{
    const clockedwiring* w = findwiring(wiring);
    if (!w)
        return nullptr;
    auto l = std::make_unique<clockedlink>(*w, timeoutms);
    if (!l->regs.map(portfile))
        return nullptr;
    l->drive();
    return l;
}

} // namespace client
