// The clocked-bit driver's register traffic in each wiring, over a fake port that records the
// control writes and answers at once as a client would. The fake reads and drives the lines
// by the client's own statement of the wirings, not by the server's table.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/link.h"
#include "link/ports.h"
#include "link/wiring.h"
#include "client/wirings.h"

// What the driver needs besides the ports; no deadline runs here, the fake stands in for it.
std::atomic<unsigned char> tout{0};
int vtime = 0;
void armdeadline(unsigned) {}
void canceldeadline() {}
bool workerwanted() { return false; }
void quietbegins() {}
void napfor(std::chrono::microseconds) {}
const wiring* cable = &wirings[0];

namespace {

const client::clockedwiring* lines = &client::clockedwirings[0]; // the fake's wiring

// The client on the other end, reacting to every control write as a very fast one would.
struct fakeclient {
    enum class role { receiver, sender, requester };
    role as = role::receiver;
    std::vector<std::uint8_t> writes; // every control value the server wrote
    std::uint8_t control = 0;
    bool clockin = true, datain = false, request = false;
    std::uint8_t tosend = 0;  // sender: the byte presented
    unsigned received = 0;    // receiver: the bits seen, first first
    int moved = 0;            // bits moved so far
    int stopafter = 8;        // stop after this many bits: the deadline then expires
    int abortfrom = -1;       // assert the request line from this bit on (7 to 0)
    int toutafter = -1;       // bits moved when the driver first had tout set
    int stalledpolls = 0;
    int requestreads = 0;

    bool clockout(std::uint8_t c) const { return (c & lines->clockoutmask) == lines->clockoutone; }
    bool dataout(std::uint8_t c) const { return (c & lines->dataoutmask) == lines->dataoutone; }
    void moveone()
    {
        int bit = 7 - moved;
        if (bit == abortfrom)
            request = true;
        ++moved;
        clockin = bit % 2 == 0; // the odd bits 7, 5, 3, 1 go with clock-in 0
    }

    void write(std::uint8_t value)
    {
        bool edge = clockout(value) != clockout(control);
        control = value;
        writes.push_back(value);
        if (as == role::requester || moved >= stopafter)
            return;
        if (as == role::receiver && edge) {
            received = received << 1 | (dataout(value) ? 1u : 0u);
            moveone();
        } else if (as == role::sender && edge && moved < 8) {
            datain = tosend >> (7 - moved) & 1;
            moveone();
        }
        // The sender's bit 0 follows the server's answer to bit 1 without an edge of its own.
        if (as == role::sender && moved == 7 && !clockout(value)) {
            datain = tosend & 1;
            moveone();
        }
    }

    std::uint8_t level(bool one, std::uint8_t mask, std::uint8_t onevalue) const
    {
        return one ? onevalue : static_cast<std::uint8_t>(mask & ~onevalue);
    }
    std::uint8_t read(unsigned short port)
    {
        if (tout && toutafter < 0)
            toutafter = moved;
        if (as == role::requester) {
            // Asserted until the server answers, then released.
            request = requestreads++ == 0 || control != lines->answer ? request : false;
        }
        if (moved >= stopafter && ++stalledpolls == 1000)
            tout = 1; // the deadline expires while the client does not clock
        auto pulled = static_cast<std::uint8_t>(level(clockin, lines->clockinmask, lines->clockinone) |
                                                level(datain, lines->datainmask, lines->datainone) |
                                                level(request, lines->requestmask, lines->requestasserted));
        EXPECT_EQ(port, lines->oncontrol ? controlport : statusport);
        return lines->oncontrol ? static_cast<std::uint8_t>(control | pulled) : pulled;
    }
};

fakeclient fake;

} // namespace

void outb(unsigned char value, unsigned short port)
{
    EXPECT_EQ(port, controlport) << "the clocked-bit cable writes only the control register";
    fake.write(value);
}
unsigned char inb(unsigned short port) { return fake.read(port); }

namespace {

void reset(char wiring, fakeclient::role as)
{
    cable = &wirings[static_cast<std::size_t>(wiring - 'A')];
    lines = client::findwiring(wiring);
    fake = {};
    fake.as = as;
    // The idle value sets the server's clock-out to 0 before each byte, as between requests.
    fake.control = lines->idle;
    tout = 0;
}

TEST(Clocked, SendA5WritesTheTablesPairs)
{
    const struct {
        char wiring;
        std::vector<std::uint8_t> writes;
    } rows[] = {
        {'A', {0x00, 0x08, 0x0A, 0x02, 0x00, 0x08, 0x0A, 0x02, 0x02, 0x0A, 0x08, 0x00, 0x02, 0x0A, 0x08, 0x00}},
        {'B', {0x03, 0x07, 0x05, 0x01, 0x03, 0x07, 0x05, 0x01, 0x01, 0x05, 0x07, 0x03, 0x01, 0x05, 0x07, 0x03}},
        {'C', {0x04, 0x00, 0x02, 0x06, 0x04, 0x00, 0x02, 0x06, 0x06, 0x02, 0x00, 0x04, 0x06, 0x02, 0x00, 0x04}},
        // D writes what A writes and reads the client back from the control register.
        {'D', {0x00, 0x08, 0x0A, 0x02, 0x00, 0x08, 0x0A, 0x02, 0x02, 0x0A, 0x08, 0x00, 0x02, 0x0A, 0x08, 0x00}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("wiring ") + row.wiring);
        reset(row.wiring, fakeclient::role::receiver);
        EXPECT_EQ(sendb(0xA5), 0);
        EXPECT_EQ(fake.writes, row.writes);
        EXPECT_EQ(fake.received, 0xA5u);
        EXPECT_TRUE(fake.clockin) << "clock-in is 1 again after every byte";
        EXPECT_EQ(tout, 0);
    }
}

TEST(Clocked, ReceiveFollowsTheClientsClock)
{
    // Receiving with clock-out 1, and with clock-out 0.
    const struct {
        char wiring;
        std::uint8_t high, low;
    } rows[] = {{'A', 0x08, 0x00}, {'B', 0x07, 0x03}, {'C', 0x00, 0x04}, {'D', 0x08, 0x00}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("wiring ") + row.wiring);
        for (std::uint8_t byte : {std::uint8_t{0xA5}, std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            reset(row.wiring, fakeclient::role::sender);
            fake.tosend = byte;
            EXPECT_EQ(getb(), byte);
            EXPECT_EQ(tout, 0) << "a received 0x00 is told from a failure only by tout";
            // Clock-out 1 to start, then the level of each bit, 7 to 1; bit 0 writes nothing.
            std::vector<std::uint8_t> expected{row.high};
            for (int bit = 7; bit >= 1; --bit)
                expected.push_back(bit % 2 ? row.low : row.high);
            EXPECT_EQ(fake.writes, expected);
        }
    }
}

TEST(Clocked, RequestWaitIdleThenAnswer)
{
    const std::array<std::pair<std::uint8_t, std::uint8_t>, 4> idleanswer{{{0x02, 0x00}, {0x01, 0x03}, {0x06, 0x04}, {0x02, 0x00}}};
    for (char wiring : {'A', 'B', 'C', 'D'}) {
        SCOPED_TRACE(std::string("wiring ") + wiring);
        reset(wiring, fakeclient::role::requester);
        fake.request = true;
        tout = 1; // left over from an earlier request: the wait clears it
        waitrequest();
        auto [idle, answer] = idleanswer[static_cast<std::size_t>(wiring - 'A')];
        EXPECT_EQ(fake.writes, (std::vector<std::uint8_t>{idle, answer}));
        EXPECT_FALSE(fake.request) << "returned before the client released the line";
        EXPECT_EQ(tout, 0);
    }
}

TEST(Clocked, RequestLineDuringATransferSetsToutAtTheNextEvenBit)
{
    for (char wiring : {'A', 'D'}) {
        for (int bit = 7; bit >= 0; --bit) {
            SCOPED_TRACE(std::string("wiring ") + wiring + ", asserted at bit " + std::to_string(bit));
            int even = bit & ~1; // where the driver examines the line
            reset(wiring, fakeclient::role::sender);
            fake.tosend = 0x5A;
            fake.abortfrom = bit;
            // A client that keeps clocking completes the byte; the caller then sees tout.
            EXPECT_EQ(getb(), 0x5A);
            EXPECT_EQ(tout, 1);
            // The fake presents the next bit as soon as the server has taken one; after bit 0
            // the driver reads no more.
            int after = fake.toutafter < 0 ? fake.moved : fake.toutafter;
            EXPECT_EQ(after, std::min(8, 9 - even)) << "receiving";

            reset(wiring, fakeclient::role::receiver);
            fake.abortfrom = bit;
            EXPECT_EQ(sendb(0x5A), 0);
            EXPECT_EQ(fake.received, 0x5Au);
            EXPECT_EQ(tout, 1);
            EXPECT_EQ(fake.toutafter, 8 - even) << "sending";
        }
    }
}

TEST(Clocked, AClientThatStopsIsLeftWhenTheDeadlineExpires)
{
    reset('A', fakeclient::role::receiver);
    fake.stopafter = 4; // bits 7 to 4
    EXPECT_NE(sendb(0xA5), 0);
    EXPECT_EQ(fake.moved, 4);
    EXPECT_EQ(fake.writes.size(), 10u) << "bits 7 to 3 were put on the line, no more";

    reset('A', fakeclient::role::sender);
    fake.tosend = 0xFF;
    fake.stopafter = 3;
    EXPECT_EQ(getb(), 0);
    EXPECT_EQ(tout, 1);
}

TEST(Clocked, ToutAlreadySetStopsOnlyAtAWaitThatIsNotSatisfied)
{
    // A fast client satisfies every wait at its first poll, so the byte still goes through.
    reset('B', fakeclient::role::receiver);
    tout = 1;
    EXPECT_EQ(sendb(0x3C), 0);
    EXPECT_EQ(fake.received, 0x3Cu);

    // A client that does not clock: the first wait gives up at once.
    reset('B', fakeclient::role::receiver);
    fake.stopafter = 0;
    fake.stalledpolls = 1000; // the deadline stand-in stays quiet
    tout = 1;
    EXPECT_NE(sendb(0x3C), 0);
    EXPECT_EQ(fake.writes.size(), 2u) << "only bit 7 was put on the line";
}

} // namespace
