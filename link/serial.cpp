// The serial line on "COM2": bytes travel as plain characters, so there is no request signal.
// Idle, the command byte is awaited with tout at 2, where a missing byte is normal; inside a
// request a missing byte is a timeout. Every byte received clears tout. A line that hangs up
// is opened again until it is back, unless it can never come back under its name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/link.h"
#include "platform/panel.h"
#include "platform/serialport.h"
#include "platform/startup.h"
#include "platform/thread.h"
#include "state/log.h"

namespace {

// The port: "COM2", which the platform maps to its device, unless the command line names one.
const char* portname = "COM2";

// The flushes that no deadline covers (timeout, shutdown) give up after this long.
constexpr unsigned unguardedflush_ms = 1000;

// Drain the port under the deadline the caller armed, whose handler ends the drain by flushing
// the port; a drain that some other signal cuts short waits on, so only a set tout ends the
// wait early.
void drain()
{
    while (!tout && !serial_flush(0)) {
    }
}

} // namespace

const char* const linkoperand = "DEVICE";

void linkdevice(const char* name) { portname = name && *name ? name : "COM2"; }

void linkdescription(char* text, unsigned size)
{
    std::snprintf(text, size, "the serial line DEVICE (default: %s)\nat 115200 baud, 8N1, with RTS/CTS flow control.",
                  serial_defaultdevice);
}

void linksummary(char* link, unsigned linksize, char* device, unsigned devicesize)
{
    std::snprintf(link, linksize, "serial line, 115200 8N1");
    std::snprintf(device, devicesize, "%s", serial_device(portname));
}

void linkinit()
{
    serialopen result = serial_open(portname);
    int error = errno;
    const char* cause = std::strerror(error);
    const char* device = serial_device(portname);
    switch (result) {
    case serialopen::ok:
        panel_line(true);
        return;
    case serialopen::busy:
        startnote("%s: the serial port is in use by another program", device);
        startfailbox("Unable to configure the serial port");
    case serialopen::openfailed:
        startnote("%s: cannot open the serial port: %s", device, cause);
        if (const char* hint = error == EACCES ? serial_permissionhint(device) : nullptr)
            startnote("%s", hint);
        startfailbox("Unable to configure the serial port");
    case serialopen::configfailed:
        startnote("%s: cannot set up the serial line: %s", device, cause);
        startfailbox("Unable to configure the serial port");
    case serialopen::timeoutsfailed:
        startnote("%s: cannot set the serial port's time-outs: %s", device, cause);
        startfailbox("Unable to set the timeout parameters");
    }
}

void linkshutdown()
{
    serial_flush(unguardedflush_ms);
    serial_close();
}

// tout is set before the flush: where the deadline's handler runs beside the worker (Windows),
// the worker's drain that this flush cuts short must already find it set, or it would drain on.
void timeout(int)
{
    lfwrite("Timeout.\n");
    tout = 1;
    serial_flush(unguardedflush_ms);
}

unsigned char getb()
{
    unsigned char byte = 0;
    if (serial_read(byte)) {
        tout = 0;
        return byte;
    }
    // Idle (2) or already timed out (1): silent. Inside a request (0): a timeout.
    if (tout)
        tout = 1;
    else
        timeout(0);
    return 0;
}

int sendb(unsigned char byte)
{
    armdeadline(1);
    if (serial_write(byte)) {
        // The next byte arms it again at no cost; the open, whose host call may wait, and
        // the end of every request cancel it for good.
        disarmdeadline();
        return tout;
    }
    // Cancelled first: the flush in timeout() may take as long as the deadline itself.
    canceldeadline();
    timeout(0);
    return tout;
}

// The run goes in one call, bounded as one byte is: no 10 ms without the line taking a byte.
int sendbytes(const unsigned char* data, std::size_t length)
{
    armdeadline(1);
    if (serial_writeall(data, length)) {
        disarmdeadline();
        return tout;
    }
    canceldeadline();
    timeout(0);
    return tout;
}

namespace {

char gone[512] = ""; // why the line can never come back, once it cannot

// The line hung up: close it and open the same name again about once a second until it is
// back. The channels and everything acknowledged stay as they are. False when the device can
// never come back: the log says why, and so does gone.
bool recover()
{
    lfprintf("Serial line hung up.\n");
    panel_line(false);
    if (!serial_comesback()) {
        const char* device = serial_device(portname);
        lfprintf("Serial line gone: %s is a pseudo-terminal, whose number goes to the next terminal made; "
                 "it is not opened again, and the server ends.\n",
                 device);
        std::snprintf(gone, sizeof gone,
                      "%s: the pseudo-terminal hung up and is not opened again (its number goes to the next "
                      "terminal made); the server ends",
                      device);
        return false;
    }
    while (!serial_reopen(portname)) {
        if (stopasked()) // the stop goes on with the line down
            return false;
    }
    lfprintf("Serial line back.\n");
    panel_line(true);
    return true;
}

} // namespace

// Idle, the first byte of a request is awaited without a time slice; from there on a request
// keeps its 10 ms rule between bytes. An orderly stop ends the wait. The log's "ready." goes
// out before the wait, which may last.
bool awaitcommand(unsigned char& command)
{
    for (;;) {
        if (workerwanted()) // a stop, or a disk change the command loop makes
            return false;
        lfsettle();
        serialwait idle = serial_await();
        if (idle == serialwait::stop)
            return false;
        if (idle == serialwait::hungup) {
            if (recover())
                continue;
            return false;
        }
        tout = 2;
        command = getb();
        if (!tout)
            return true;
    }
}

const char* linkgone() { return gone[0] ? gone : nullptr; }

// The whole answer has left the port before the next "ready.".
void endrequest()
{
    armdeadline(1);
    tout = 0;
    drain();
    canceldeadline();
}

bool drainlink(unsigned seconds)
{
    armdeadline(seconds);
    drain();
    canceldeadline();
    return tout == 0;
}
