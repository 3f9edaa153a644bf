// Register access through ppdev: one ioctl per register read or write.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/posix/parport.h"

namespace {

int systemioctl(int fd, unsigned long request, void* argument) { return ioctl(fd, request, argument); }

int device = -1;

} // namespace

int (*parport_ioctl)(int fd, unsigned long request, void* argument) = systemioctl;

bool parport_attach(const char*& name, const char*& failedstep)
{
    const char* chosen = std::getenv("FENNELD_PARPORT");
    name = chosen && *chosen ? chosen : "/dev/parport0";
    device = open(name, O_RDWR | O_CLOEXEC);
    if (device < 0) {
        failedstep = "cannot open";
        return false;
    }
    // Claiming gives this process the port until it ends; the kernel releases it on exit.
    if (parport_ioctl(device, PPCLAIM, nullptr) != 0) {
        int error = errno;
        close(device);
        device = -1;
        errno = error;
        failedstep = "cannot claim";
        return false;
    }
    return true;
}

void parport_use(int fd) { device = fd; }

short parport_in(unsigned short port)
{
    unsigned long request;
    switch (port) {
    case 0x378: request = PPRDATA; break;
    case 0x379: request = PPRSTATUS; break;
    // The PC driver answers this from its copy of what was written, not from the lines, so the
    // wiring that reads the client back from the control register needs the -io programs.
    case 0x37A: request = PPRCONTROL; break;
    default: return 0xFF; // not a register of this port: floating lines
    }
    unsigned char value = 0xFF;
    if (parport_ioctl(device, request, &value) != 0)
        return 0xFF;
    return value;
}

void parport_out(unsigned short port, unsigned char value)
{
    unsigned long request;
    switch (port) {
    case 0x378: request = PPWDATA; break;
    case 0x37A: request = PPWCONTROL; break;
    default: return; // the status register is read-only
    }
    parport_ioctl(device, request, &value);
}
