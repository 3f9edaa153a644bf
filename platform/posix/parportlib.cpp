// The exports of the real cable's inpout32.dll, and the claim of the port at load time, so that
// a missing or busy port ends the program at its binding step, before its log exists.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "platform/posix/parport.h"

#define INPOUT_API extern "C" __attribute__((visibility("default")))

namespace {

__attribute__((constructor)) void attach()
{
    const char* device = nullptr;
    const char* failedstep = nullptr;
    if (parport_attach(device, failedstep))
        return;
    char message[1024];
    int n = std::snprintf(message, sizeof message, "%s: inpout32.dll: %s parallel port '%s': %s\n",
                          program_invocation_short_name, failedstep, device, std::strerror(errno));
    if (n > static_cast<int>(sizeof message) - 1)
        n = static_cast<int>(sizeof message) - 1;
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, message, static_cast<std::size_t>(n));
    // No exit-time handlers: this runs inside the dynamic loader.
    _exit(1);
}

} // namespace

INPOUT_API short Inp32(short port) { return parport_in(static_cast<unsigned short>(port)); }

INPOUT_API void Out32(short port, short value)
{
    parport_out(static_cast<unsigned short>(port), static_cast<unsigned char>(value & 0xFF));
}
