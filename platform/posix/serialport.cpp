// The serial port on POSIX: the device named, or for "COM2" the one FENNELD_COM2 names, else
// /dev/ttyS1; in raw mode at 115200 8N1 with RTS/CTS. Transfers are bounded by poll(): no more
// than 10 ms without the line moving a byte. A read takes every byte queued, a write gives the
// line a whole run, so that flow control paces the bytes, not a system call for each. The
// drain is tcdrain, which the link deadline's handler ends by flushing the port.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "platform/serialport.h"
#include "platform/posix/stopwake.h"

namespace {

constexpr int transferbound_ms = 10;
int commhandle = -1;
bool ptynode = false; // the name is a pseudo-terminal's own node, not a link to one
// Read from the line and not yet taken: a read takes every byte already queued at once.
unsigned char incoming[4096];
std::size_t incomingat = 0, incomingend = 0;

// The character-device majors of pseudo-terminal slaves: Unix98 ones (/dev/pts/N) and the
// legacy BSD /dev/ttyp*.
bool ptyslave(dev_t device)
{
    unsigned number = major(device);
    return (number >= 136 && number <= 143) || number == 3;
}

std::int64_t now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void sleepuntil(std::int64_t until)
{
    std::int64_t left = until - now_ms();
    if (left > 0) {
        timespec pause{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

// Wait until the port is ready for events or the time until has come. A signal (the
// deadline's timer re-arming itself) does not shorten the wait.
bool ready(short events, std::int64_t until)
{
    for (;;) {
        pollfd port{commhandle, events, 0};
        auto left = static_cast<int>(until - now_ms());
        int n = poll(&port, 1, left > 0 ? left : 0);
        if (n > 0 && (port.revents & events))
            return true;
        if (n > 0) {
            // Hung up or in error: sit out the bound, so that an idle loop stays paced.
            sleepuntil(until);
            return false;
        }
        if (n == 0 || errno != EINTR || left <= 0)
            return false;
    }
}

} // namespace

const char serial_defaultdevice[] = "$FENNELD_COM2, else /dev/ttyS1";

const char* serial_device(const char* name)
{
    if (std::strcmp(name, "COM2") != 0)
        return name;
    const char* device = std::getenv("FENNELD_COM2");
    return device && *device ? device : "/dev/ttyS1";
}

const char* serial_permissionhint(const char* device)
{
    // Serial lines belong to a group whose members may open them: dialout on Debian.
    static char hint[256];
    struct stat node{};
    const group* owner = stat(device, &node) == 0 ? getgrgid(node.st_gid) : nullptr;
    const char* name = owner && node.st_gid != 0 ? owner->gr_name : "dialout";
    std::snprintf(hint, sizeof hint,
                  "serial lines are opened by the members of the group %s: "
                  "sudo usermod -aG %s $USER, then log in again",
                  name, name);
    return hint;
}

namespace {

// A failed open leaves no descriptor behind: the hang-up recovery tries again every second.
// The cause stays in errno for the start-up message.
serialopen failed(serialopen why)
{
    int cause = errno;
    serial_close();
    errno = cause;
    return why;
}

} // namespace

serialopen serial_open(const char* name)
{
    // Non-blocking, so that neither the open nor a transfer waits on modem lines.
    commhandle = open(serial_device(name), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (commhandle < 0)
        return failed(serialopen::openfailed);
    termios settings{};
    if (tcgetattr(commhandle, &settings) != 0)
        return failed(serialopen::configfailed);
    // Without sharing: two servers on one line would split its bytes between them. An flock on
    // the device, which the system drops however the process ends (a kill, a crash, a start
    // that fails later), so that the next start always finds the line free; it holds against a
    // second server, also one run as root, and against terminal programs that lock the same way.
    // Not the terminal's exclusive flag (TIOCEXCL): that belongs to the terminal, outlives a
    // process that did not clear it while anything else holds the line open, and then refuses
    // every later start but root's.
    if (flock(commhandle, LOCK_EX | LOCK_NB) != 0)
        return failed(serialopen::busy);
    struct stat node{};
    ptynode = lstat(serial_device(name), &node) == 0 && S_ISCHR(node.st_mode) && ptyslave(node.st_rdev);
    // Every byte value passes through unchanged: no line editing, no CR/LF mapping, no
    // stripping, no parity marks, no XON/XOFF.
    cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK | ISTRIP | IGNBRK);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0 ||
        tcsetattr(commhandle, TCSANOW, &settings) != 0)
        return failed(serialopen::configfailed);
    // DTR on while the port is open; a pseudo-terminal has no modem lines.
    int dtr = TIOCM_DTR;
    ioctl(commhandle, TIOCMBIS, &dtr);
    // The time-outs: reads return what is there, poll() bounds the wait.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(commhandle, TCSANOW, &settings) != 0)
        return failed(serialopen::timeoutsfailed);
    return serialopen::ok;
}

serialwait serial_await()
{
    if (incomingat < incomingend)
        return serialwait::input;
    for (;;) {
        pollfd waits[2] = {{commhandle, POLLIN, 0}, {stopwakefd(), POLLIN, 0}};
        const pollfd& port = waits[0];
        int n = poll(waits, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (waits[1].revents & POLLIN)
            return serialwait::stop;
        // The other end closed, the adapter unplugged: what is left to read belongs to no one.
        if (n < 0 || (port.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return serialwait::hungup;
        if (port.revents & POLLIN)
            return serialwait::input;
    }
}

bool serial_comesback() { return !ptynode; }

bool serial_reopen(const char* name)
{
    serial_close();
    timespec pause{1, 0};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    return serial_open(name) == serialopen::ok;
}

namespace {

// Refill from the line: what is queued at once, else what comes within the read bound.
bool takequeued()
{
    ssize_t n = read(commhandle, incoming, sizeof incoming);
    if (n <= 0) {
        std::int64_t until = now_ms() + transferbound_ms;
        if (!ready(POLLIN, until) || (n = read(commhandle, incoming, sizeof incoming)) <= 0) {
            // A hung-up line reads as ready but gives nothing: it too takes the bound, so that
            // the idle loop stays paced rather than spinning.
            sleepuntil(until);
            return false;
        }
    }
    incomingat = 0;
    incomingend = static_cast<std::size_t>(n);
    return true;
}

// The line can take more before `until`; or, when the system only says so once its queue is
// nearly empty (a serial driver), the queue went down meanwhile: flow control lets the line go.
bool writable(std::int64_t until)
{
    int before = 0;
    bool counted = ioctl(commhandle, TIOCOUTQ, &before) == 0;
    if (ready(POLLOUT, until))
        return true;
    int after = 0;
    return counted && ioctl(commhandle, TIOCOUTQ, &after) == 0 && after < before;
}

} // namespace

bool serial_read(unsigned char& byte)
{
    if (incomingat == incomingend && !takequeued())
        return false;
    byte = incoming[incomingat++];
    return true;
}

bool serial_write(unsigned char byte) { return serial_writeall(&byte, 1); }

bool serial_writeall(const unsigned char* data, std::size_t length)
{
    std::int64_t until = now_ms() + transferbound_ms;
    while (length > 0) {
        ssize_t n = write(commhandle, data, length);
        if (n > 0) {
            data += n;
            length -= static_cast<std::size_t>(n);
            until = now_ms() + transferbound_ms;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (!writable(until))
            return false;
        until = now_ms() + transferbound_ms;
    }
    return true;
}

bool serial_flush(unsigned bound_ms)
{
    if (bound_ms == 0) {
        // A signal ends the wait; the caller decides whether that was its deadline. The
        // deadline's handler ends it by flushing the port.
        if (tcdrain(commhandle) == 0)
            return true;
        return errno != EINTR; // a port that cannot drain has nothing to wait for
    }
    // No deadline covers this flush: poll the output queue, and past the bound drop what the
    // line's flow control holds back, so that a later drain cannot block on it.
    std::int64_t until = now_ms() + bound_ms;
    for (;;) {
        int queued = 0;
        if (ioctl(commhandle, TIOCOUTQ, &queued) != 0 || queued == 0)
            return true;
        if (now_ms() >= until)
            break;
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    tcflush(commhandle, TCOFLUSH);
    return false;
}

void serial_close()
{
    // What was read ahead from a line closed belongs to no one.
    incomingat = incomingend = 0;
    // Closing drops the lock as well.
    if (commhandle >= 0)
        close(commhandle);
    commhandle = -1;
}
