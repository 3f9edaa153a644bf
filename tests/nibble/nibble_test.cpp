// The nibble driver's register traffic, over a recording fake of the port access: the status
// register plays a scripted client, every store to the data port and every sleep is recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/ports.h"

std::atomic<unsigned char> tout{0};
int vtime = 1;

namespace {

// What the driver did, in order: 'r' a status read, 'w' a data-port store, 's' a sleep.
struct event {
    char kind;
    unsigned value;
    bool operator==(const event&) const = default;
};

std::vector<unsigned char> script; // successive status readings; the last one repeats
std::size_t nextreading = 0;
std::size_t polls = 0;
std::vector<event> events;
unsigned char dataregister = 0;
int armings = 0;

// Past its script the client stands still; after that many more polls the "deadline" passes.
constexpr std::size_t deadlinepolls = 1000;

void play(std::vector<unsigned char> readings, unsigned char initialtout = 0)
{
    script = std::move(readings);
    nextreading = 0;
    polls = 0;
    events.clear();
    dataregister = 0x5A; // neither value a test expects
    armings = 0;
    tout = initialtout;
}

std::vector<unsigned> datawrites()
{
    std::vector<unsigned> values;
    for (const auto& e : events)
        if (e.kind == 'w')
            values.push_back(e.value);
    return values;
}

} // namespace

void bindports() {}

void outb(unsigned char value, unsigned short port)
{
    ASSERT_EQ(port, dataport) << "the nibble cable writes only the data port";
    dataregister = value;
    events.push_back({'w', value});
}

unsigned char inb(unsigned short port)
{
    EXPECT_EQ(port, statusport) << "the nibble cable reads only the status register";
    unsigned char value = script.at(nextreading < script.size() ? nextreading : script.size() - 1);
    if (nextreading < script.size())
        ++nextreading;
    else if (++polls == deadlinepolls)
        tout = 1;
    events.push_back({'r', value});
    return value;
}

void armdeadline(unsigned) { ++armings; }
void canceldeadline() {}
bool workerwanted() { return false; }

int quiets = 0; // the waits that let go of what was held back for a next request at once
void quietbegins() { ++quiets; }

// The request wait's naps, recorded instead of slept.
void napfor(std::chrono::microseconds length) { events.push_back({'s', static_cast<unsigned>(length.count())}); }

TEST(NibbleDriver, RegisterSequences)
{
    struct testcase {
        const char* name;
        bool send;
        unsigned char byte; // sent, or expected from getb
        std::vector<unsigned char> readings;
        std::vector<unsigned> writes;
        unsigned char dataafter;
    };
    const testcase cases[] = {
        // Handshake 1 announces the low half, 0 the high half; the strobe frames each half.
        {"sendb(0xA5)", true, 0xA5, {0x80, 0x00}, {0x85, 0x05, 0x8A, 0x0A}, 0x0A},
        {"sendb(0x3C)", true, 0x3C, {0x80, 0x00}, {0x8C, 0x0C, 0x83, 0x03}, 0x03},
        {"sendb(0x00)", true, 0x00, {0xF8, 0x78}, {0x80, 0x00, 0x80, 0x00}, 0x00},
        // getb reads the half at the strobe: 0xA8 is handshake 1 with half 5, 0x50 handshake 0, half 10.
        {"getb 0xA5", false, 0xA5, {0xA8, 0xA8, 0x50, 0x50}, {0x80, 0x00, 0x80, 0x00}, 0x00},
        {"getb 0xFF", false, 0xFF, {0xF8, 0xF8, 0x78, 0x78}, {0x80, 0x00, 0x80, 0x00}, 0x00},
        // Waits that poll more than once before the client moves.
        {"getb 0x3C late", false, 0x3C, {0x00, 0x00, 0xE0, 0xE0, 0xE0, 0x98, 0x18}, {0x80, 0x00, 0x80, 0x00}, 0x00},
    };
    for (const auto& c : cases) {
        play(c.readings);
        if (c.send) {
            EXPECT_EQ(sendb(c.byte), 0) << c.name;
        } else {
            EXPECT_EQ(getb(), c.byte) << c.name;
        }
        EXPECT_EQ(datawrites(), c.writes) << c.name;
        EXPECT_EQ(dataregister, c.dataafter) << c.name;
        EXPECT_EQ(tout, 0) << c.name;
        EXPECT_EQ(armings, 1) << c.name << ": each byte arms the deadline once";
    }
}

TEST(NibbleDriver, RequestWaitSleepsOnlyWhileTheHandshakeIsLow)
{
    // Handshake low: sleep. Handshake high with the four lines at 0 (a zero low half, as in the
    // command byte 0x00): poll again at once. Then the low half of 0x4F (half 15 on bits 3 to 6).
    // Idle since the start, the wait naps at its idle pace: up to the next look of its 100 ms
    // spacing (the naps' lengths are set to 0 below, as they depend on the clock).
    play({0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0xF8, 0xF8}, 1);
    waitrequest();
    const std::vector<event> expected = {
        {'r', 0x00}, {'s', 0}, {'r', 0x00}, {'s', 0},
        {'r', 0x80}, {'r', 0x80}, {'r', 0x80}, {'r', 0x80},
        {'r', 0xF8}, {'r', 0xF8},
    };
    std::vector<event> seen = events;
    for (auto& e : seen) {
        if (e.kind == 's') {
            EXPECT_GT(e.value, 0u);
            EXPECT_LE(e.value, 100000u);
            e.value = 0;
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(tout, 0) << "seeing the signal clears tout";
    EXPECT_EQ(armings, 1);
    EXPECT_TRUE(datawrites().empty()) << "the wait leaves the data port alone";

    // The client's lines change between the two reads: a zero half read second still waits.
    play({0x80, 0x00, 0x00, 0x88, 0x88});
    waitrequest();
    EXPECT_EQ(nextreading, 5u);
}

TEST(NibbleDriver, GivesUpWhenTheClientStalls)
{
    struct testcase {
        const char* name;
        bool send;
        std::vector<unsigned char> readings;
        std::vector<unsigned> writes; // what went out before the stall
    };
    const testcase cases[] = {
        {"getb: no first half", false, {0x00}, {}},
        {"getb: stall before the high half", false, {0xA8, 0xA8}, {0x80, 0x00}},
        {"sendb: client never ready", true, {0x00}, {}},
        {"sendb: client never takes the low half", true, {0x80}, {0x85, 0x05}},
    };
    for (const auto& c : cases) {
        play(c.readings);
        if (c.send) {
            EXPECT_NE(sendb(0xA5), 0) << c.name;
        } else {
            EXPECT_EQ(getb(), 0) << c.name;
        }
        EXPECT_EQ(tout, 1) << c.name;
        EXPECT_EQ(polls, deadlinepolls) << c.name << ": gives up at the first poll after the deadline";
        EXPECT_EQ(datawrites(), c.writes) << c.name;
    }
}

TEST(NibbleDriver, WithToutSetGivesUpAtTheFirstWaitNotAlreadySatisfied)
{
    play({0x00}, 1);
    EXPECT_EQ(getb(), 0);
    EXPECT_EQ(events.size(), 1u) << "one poll, then it gives up";

    // A client already at each level lets the byte complete; the caller stops at its tout test.
    play({0xA8, 0xA8, 0x50, 0x50}, 1);
    EXPECT_EQ(getb(), 0xA5);
    EXPECT_EQ(tout, 1) << "getb never clears tout";
}

TEST(NibbleDriver, RequestWaitRightAfterAServedRequestPollsWithoutSleeping)
{
    // A transfer's next request follows the last answer at once; a nap before seeing it would
    // pace the whole transfer. What the link held back for that request stays held.
    const std::vector<event> watched = {{'r', 0x00}, {'r', 0x00}, {'r', 0xF8}, {'r', 0xF8}};
    requestserved();
    quiets = 0;
    play({0x00, 0x00, 0xF8, 0xF8});
    waitrequest();
    EXPECT_EQ(events, watched);
    EXPECT_EQ(quiets, 0);

    // Once the quiet has lasted (30 ms), the wait naps between polls, and only briefly: a
    // client that pauses between requests is answered within milliseconds, not at the next
    // idle poll. Its first nap lets go of what was held back, once.
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // not napfor: the fake records that
    std::vector<unsigned char> quiet(200, 0x00);
    quiet.insert(quiet.end(), {0xF8, 0xF8});
    play(quiet);
    waitrequest();
    std::size_t naps = 0, beforefirst = 0;
    for (const auto& e : events) {
        if (e.kind == 's') {
            ++naps;
            EXPECT_GT(e.value, 0u);
            EXPECT_LE(e.value, 3750u) << "a nap of the young quiet lasts some 3 ms at most";
        } else if (naps == 0) {
            ++beforefirst;
        }
    }
    EXPECT_GT(naps, 100u) << "naps between the polls of a low handshake";
    EXPECT_LT(beforefirst, 100u) << "the polls without a nap end with the watch after a request";
    EXPECT_EQ(quiets, 1);
    EXPECT_EQ(events.back(), (event{'r', 0xF8}));
}
