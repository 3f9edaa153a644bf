// The client's end of the serial line: plain characters, no request signal. Bytes to send are
// gathered and written together before the client next waits for an answer, so that the
// server's 10 ms limit between two bytes of a request never depends on how the client is
// scheduled.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "client/link.h"

namespace client {
namespace {

using clock = std::chrono::steady_clock;

// Raw 8N1 at 115200, every byte value passed through, reads and writes non-blocking.
bool makeraw(int fd, bool flowcontrol)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CREAD | CLOCAL;
    if (flowcontrol)
        settings.c_cflag |= CRTSCTS;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

struct serial final : link {
    int fd;
    int keep; // the pseudo-terminal's other side, held open so the line never hangs up
    int timeoutms;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> input = std::vector<std::uint8_t>(65536);
    std::size_t next = 0, filled = 0; // input[next, filled) arrived and is not yet taken

    serial(int port, int other, int ms) : fd(port), keep(other), timeoutms(ms) {}
    ~serial() override
    {
        flush();
        close(fd);
        if (keep >= 0)
            close(keep);
    }

    bool wait(short events, clock::time_point until)
    {
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
            pollfd port{fd, events, 0};
            int n = poll(&port, 1, left > 0 ? static_cast<int>(left) : 0);
            // A line that hung up (the other end closed, the adapter unplugged) stays "ready"
            // and reads nothing: it is a failed wait, not one to repeat until the time-out.
            if (n > 0)
                return (port.revents & events) != 0 && !(port.revents & (POLLHUP | POLLERR | POLLNVAL));
            if (n == 0 || errno != EINTR)
                return false;
        }
    }

    bool flush()
    {
        auto until = clock::now() + std::chrono::milliseconds(timeoutms);
        std::size_t done = 0;
        while (done < pending.size()) {
            ssize_t n = write(fd, pending.data() + done, pending.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                break;
            if (!wait(POLLOUT, until))
                break;
        }
        bool all = done == pending.size();
        pending.clear();
        return all;
    }

    // No request signal on this line; what a previous frame left gathered goes out first.
    // Whatever came in and was not taken belongs to an earlier, abandoned answer: a new
    // request must not read it as its own.
    bool request() override
    {
        if (!pending.empty())
            return flush();
        next = filled = 0;
        tcflush(fd, TCIFLUSH);
        return true;
    }

    // The rest of an answer that an earlier client abandoned may still be on its way: wait for
    // the line to be quiet for a moment, dropping what comes, at most a second.
    void settle()
    {
        auto until = clock::now() + std::chrono::seconds(1);
        while (wait(POLLIN, std::min(until, clock::now() + std::chrono::milliseconds(50))) &&
               clock::now() < until)
            while (read(fd, input.data(), input.size()) > 0) {
            }
    }

    bool put(std::uint8_t byte) override
    {
        pending.push_back(byte);
        // A long data block goes out as it is gathered; the server reads it as it comes.
        return pending.size() < 4096 || flush();
    }

    bool get(std::uint8_t& byte) override
    {
        if (!pending.empty() && !flush())
            return false;
        if (next == filled && !fill())
            return false;
        byte = input[next++];
        return true;
    }

    // Take everything the line holds at once: a client that reads a byte per call falls behind
    // the server, whose one-byte writes then wait on a full line and time out when the client
    // is held up by more than their 10 ms.
    bool fill()
    {
        auto until = clock::now() + std::chrono::milliseconds(timeoutms);
        for (;;) {
            ssize_t n = read(fd, input.data(), input.size());
            if (n > 0) {
                next = 0;
                filled = static_cast<std::size_t>(n);
                return true;
            }
            // A terminal set to return at once reads 0 bytes when none is there.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (clock::now() >= until || !wait(POLLIN, until))
                return false;
        }
    }

    bool send() override { return pending.empty() || flush(); }

    void settimeout(int ms) override { timeoutms = ms; }
};

} // namespace

std::unique_ptr<link> openserial(const std::string& device, int timeoutms)
{
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (!makeraw(fd, true)) {
        close(fd);
        return nullptr;
    }
    auto line = std::make_unique<serial>(fd, -1, timeoutms);
    line->settle();
    return line;
}

std::unique_ptr<link> openpseudoserial(std::string& device, int timeoutms)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            close(master);
        return nullptr;
    }
    char name[128];
    int slave = -1;
    if (ptsname_r(master, name, sizeof name) == 0)
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw from the start, so that nothing sent before the server has set the line is edited.
    if (slave < 0 || !makeraw(slave, false) || fcntl(master, F_SETFL, O_NONBLOCK) != 0) {
        close(master);
        if (slave >= 0)
            close(slave);
        return nullptr;
    }
    device = name;
    return std::make_unique<serial>(master, slave, timeoutms);
}

} // namespace client
