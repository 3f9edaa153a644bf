// The link contract over in-memory bytes. No deadline runs: a byte that is not there times out
// at once, as the deadline would after a second on a cable.
#include "link/memlink.h"

#include <deque>

#include "link/link.h"
#include "state/log.h"

std::atomic<unsigned char> tout{0};
int vtime = 0;

namespace {
std::deque<std::uint8_t> incoming;
std::vector<std::uint8_t> outgoing;
std::size_t sendsleft = SIZE_MAX; // sends the client still takes
} // namespace

void linkinit() {}
void linkshutdown() {}
void armdeadline(unsigned) {}
void canceldeadline() {}
void disarmdeadline() {}

void timeout(int)
{
    lfwrite("Timeout.\n");
    tout = 1;
}

void waitrequest() { tout = 0; }

unsigned char getb()
{
    if (incoming.empty()) {
        if (!tout)
            timeout(0);
        return 0;
    }
    std::uint8_t byte = incoming.front();
    incoming.pop_front();
    return byte;
}

int sendb(unsigned char byte)
{
    if (tout)
        return tout;
    if (sendsleft == 0) {
        timeout(0);
        return tout;
    }
    --sendsleft;
    outgoing.push_back(byte);
    return 0;
}

int sendbytes(const unsigned char* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        sendb(data[i]);
        if (tout)
            return tout;
    }
    return 0;
}

bool awaitcommand(unsigned char& command)
{
    waitrequest();
    command = getb();
    return tout == 0;
}

const char* linkgone() { return nullptr; }

void endrequest() {}
bool drainlink(unsigned) { return true; }

namespace memlink {

void feed(std::span<const std::uint8_t> bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }
void feed(std::initializer_list<std::uint8_t> bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> take()
{
    std::vector<std::uint8_t> sent;
    sent.swap(outgoing);
    return sent;
}

void reset()
{
    incoming.clear();
    outgoing.clear();
    tout = 0;
    sendsleft = SIZE_MAX;
}

void stallsends(std::size_t n) { sendsleft = n; }

void serve(void (*dispatch)(unsigned char command))
{
    unsigned char command = 0;
    while (!incoming.empty())
        if (awaitcommand(command) && command != 0x00)
            dispatch(command);
}

} // namespace memlink
