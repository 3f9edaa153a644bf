// The clocked-bit cable: one bit at a time on one data line, each bit framed by a clock edge
// and acknowledged by the other side's clock. The wiring table supplies registers and levels.
#include "link/link.h"
#include "link/ports.h"
#include "link/requestwait.h"
#include "link/wiring.h"
#include "platform/thread.h"

namespace {

unsigned char input() { return inb(cable->inputport); }
bool clockin(unsigned char in) { return (in & cable->clockmask) == cable->clockone; }
bool datain(unsigned char in) { return (in & cable->datamask) == cable->dataone; }
bool requesting(unsigned char in) { return (in & cable->requestmask) == cable->requestasserted; }
void control(unsigned char value) { outb(value, controlport); }

// Busy-poll until clock-in reaches level; false when tout was set first. The first poll does
// not look at tout, so a byte whose client is already ready still completes.
bool waitclock(bool level, unsigned char& in)
{
    for (in = input(); clockin(in) != level; in = input())
        if (tout)
            return false;
    return true;
}

} // namespace

const char* cablename()
{
    static char name[] = "the clocked-bit cable in wiring ?";
    name[sizeof name - 2] = cable->name;
    return name;
}

void requestserved() { requestwait::served(); }

void waitrequest()
{
    control(cable->idle);
    bool napped = false;
    while (!requesting(input())) {
        if (workerwanted()) { // an orderly stop or a disk change: no request is taken
            tout = 1;
            return;
        }
        requestwait::rest(napped);
    }
    control(cable->answer);
    tout = 0;
    armdeadline(1);
    // The client lets go of the line as soon as it sees the answer: no nap here, or every
    // request after a pause would wait for it.
    while (requesting(input()))
        if (tout)
            return;
}

unsigned char getb()
{
    control(cable->receivehigh);
    armdeadline(1);
    unsigned byte = 0;
    for (int bit = 7; bit >= 0; --bit) {
        bool odd = bit & 1; // bits 7, 5, 3, 1 come with clock-in 0
        unsigned char in;
        if (!waitclock(!odd, in))
            return 0;
        in = input();
        byte = byte << 1 | (datain(in) ? 1u : 0u);
        if (odd)
            control(cable->answer);
        else if (bit != 0)
            control(cable->receivehigh);
        if (!odd && requesting(in))
            tout = 1; // the client aborts the transfer
    }
    return static_cast<unsigned char>(byte);
}

int sendb(unsigned char byte)
{
    auto pair = [](bool one) { return one ? cable->send1low : cable->send0low; };
    auto high = [](bool one) { return one ? cable->send1high : cable->send0high; };

    bool b7 = byte & 0x80;
    control(pair(b7));
    control(high(b7));
    armdeadline(1);
    for (int bit = 6; bit >= 0; --bit) {
        bool one = byte >> bit & 1;
        bool even = !(bit & 1);
        unsigned char in;
        // Before bits 6, 4, 2, 0 the client has taken the previous bit when clock-in is 0.
        if (!waitclock(!even, in))
            return tout;
        if (even) {
            control(high(one));
            control(pair(one));
            if (requesting(input()))
                tout = 1;
        } else {
            control(pair(one));
            control(high(one));
        }
    }
    unsigned char in;
    if (!waitclock(true, in))
        return tout;
    return 0;
}
