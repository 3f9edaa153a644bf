// The nibble cable: a byte moves as two 4-bit halves, low half first. The client presents a half
// on status bits 3 to 6 and the server one on data bits 0 to 3; the client's handshake line
// (status bit 7) and the server's strobe (data bit 7) pace both directions.
#include "link/link.h"
#include "link/nibblelines.h"
#include "link/ports.h"
#include "link/requestwait.h"
#include "platform/thread.h"

namespace {

bool handshake(unsigned char status) { return status & handshakebit; }
unsigned clienthalf(unsigned char status) { return (status & halfmask) >> 3; }

// Busy-poll until the handshake line reads level; false when tout was set first. The first poll
// does not look at tout, so a half the client has already presented is still taken.
bool waithandshake(bool level)
{
    while (handshake(inb(statusport)) != level)
        if (tout)
            return false;
    return true;
}

// The strobe lasts one status read: the client's edge-triggered input sees it fall after the
// server has read the half.
unsigned char strobedread()
{
    outb(strobebit, dataport);
    unsigned char status = inb(statusport);
    outb(0x00, dataport);
    return status;
}

// Present a half on the data lines, announced by a strobe between two consecutive writes.
void presenthalf(unsigned half)
{
    outb(static_cast<unsigned char>(half | strobebit), dataport);
    outb(static_cast<unsigned char>(half), dataport);
}

} // namespace

const char* cablename() { return "the nibble cable"; }

void requestserved() { requestwait::served(); }

// The request signal is the command byte's first half: the handshake line at 1 with a nonzero
// half on the client's lines. Every request byte has a nonzero low half.
void waitrequest()
{
    bool napped = false;
    for (;;) {
        if (workerwanted()) { // an orderly stop or a disk change: no request is taken
            tout = 1;
            return;
        }
        if (!handshake(inb(statusport))) {
            requestwait::rest(napped);
            continue;
        }
        if (clienthalf(inb(statusport)) != 0)
            break;
        // No request (a byte with a zero low half presents this): polled again at once, and
        // the wait goes on as after its first nap.
        if (!napped) {
            napped = true;
            quietbegins();
        }
    }
    tout = 0;
    armdeadline(1);
}

unsigned char getb()
{
    armdeadline(1);
    if (!waithandshake(true))
        return 0;
    unsigned low = clienthalf(strobedread());
    if (!waithandshake(false))
        return 0;
    unsigned high = clienthalf(strobedread());
    return static_cast<unsigned char>(low | high << 4);
}

// The client's taking of the high half is not awaited: the next operation's first wait covers it.
int sendb(unsigned char byte)
{
    armdeadline(1);
    if (!waithandshake(true))
        return tout;
    presenthalf(byte & serverhalfmask);
    if (!waithandshake(false))
        return tout;
    presenthalf(byte >> 4);
    return 0;
}
