// Every register bit and level of every wiring, spelled out from the cable's wiring table, held
// against the server's table and against the client's own statement of it. The driver and the
// client are tested against each other elsewhere; here neither may drift from the cable.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "client/wirings.h"
#include "link/wiring.h"

namespace {

struct row {
    char name;
    // Control values the server writes: idle, request answer, receiving with clock-out 1,
    // sending a 1 bit (clock-out 0, then 1), sending a 0 bit (clock-out 0, then 1).
    std::uint8_t idle, answer, receivehigh, send1low, send1high, send0low, send0high;
    // The server's lines in the control register: clock-out and data-out are 1 when
    // (control & mask) == one.
    std::uint8_t clockoutmask, clockoutone, dataoutmask, dataoutone;
    // The client's lines: the register they are read in, then clock-in 1, data-in 1 and the
    // request line asserted when (register & mask) == value.
    unsigned short input;
    std::uint8_t clockinmask, clockinone, datainmask, datainone, requestmask, requestasserted;
};

// Wiring A: clock-out control bit 3 is 1, data-out control bit 1 is 0; clock-in status bit 4 is
// 1, data-in status bit 5 is 0, request status bit 7 is 0. B: clock-out bit 2 is 1, data-out
// bit 1 is 1, request status bit 6 is 0. C: clock-out bit 2 is 0, data-out bit 1 is 0, inputs
// as B. D: outputs as A; clock-in control bit 0 reads 0, data-in control bit 1 reads 1,
// request control bit 3 reads 1.
constexpr row rows[] = {
    {'A', 0x02, 0x00, 0x08, 0x00, 0x08, 0x02, 0x0A, 0x08, 0x08, 0x02, 0x00, 0x379, 0x10, 0x10, 0x20, 0x00, 0x80, 0x00},
    {'B', 0x01, 0x03, 0x07, 0x03, 0x07, 0x01, 0x05, 0x04, 0x04, 0x02, 0x02, 0x379, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    {'C', 0x06, 0x04, 0x00, 0x04, 0x00, 0x06, 0x02, 0x04, 0x00, 0x02, 0x00, 0x379, 0x10, 0x10, 0x20, 0x00, 0x40, 0x00},
    {'D', 0x02, 0x00, 0x08, 0x00, 0x08, 0x02, 0x0A, 0x08, 0x08, 0x02, 0x00, 0x37A, 0x01, 0x00, 0x02, 0x02, 0x08, 0x08},
};

TEST(Wirings, ServerTableHoldsEveryBitAndLevel)
{
    ASSERT_EQ(wirings.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        const wiring& w = wirings[i];
        SCOPED_TRACE(std::string("wiring ") + r.name);
        EXPECT_EQ(w.name, r.name);
        EXPECT_EQ(w.idle, r.idle);
        EXPECT_EQ(w.answer, r.answer);
        EXPECT_EQ(w.receivehigh, r.receivehigh);
        EXPECT_EQ(w.send1low, r.send1low);
        EXPECT_EQ(w.send1high, r.send1high);
        EXPECT_EQ(w.send0low, r.send0low);
        EXPECT_EQ(w.send0high, r.send0high);
        EXPECT_EQ(w.inputport, r.input);
        EXPECT_EQ(w.clockmask, r.clockinmask);
        EXPECT_EQ(w.clockone, r.clockinone);
        EXPECT_EQ(w.datamask, r.datainmask);
        EXPECT_EQ(w.dataone, r.datainone);
        EXPECT_EQ(w.requestmask, r.requestmask);
        EXPECT_EQ(w.requestasserted, r.requestasserted);
    }
}

TEST(Wirings, ClientStatementHoldsEveryBitAndLevel)
{
    ASSERT_EQ(client::clockedwirings.size(), std::size(rows));
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("wiring ") + r.name);
        const client::clockedwiring* w = client::findwiring(r.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(client::findwiring(static_cast<char>(r.name - 'A' + 'a')), w);
        EXPECT_EQ(w->name, r.name);
        EXPECT_EQ(w->clockoutmask, r.clockoutmask);
        EXPECT_EQ(w->clockoutone, r.clockoutone);
        EXPECT_EQ(w->dataoutmask, r.dataoutmask);
        EXPECT_EQ(w->dataoutone, r.dataoutone);
        EXPECT_EQ(w->idle, r.idle);
        EXPECT_EQ(w->answer, r.answer);
        EXPECT_EQ(w->oncontrol, r.input == 0x37A);
        EXPECT_EQ(w->clockinmask, r.clockinmask);
        EXPECT_EQ(w->clockinone, r.clockinone);
        EXPECT_EQ(w->datainmask, r.datainmask);
        EXPECT_EQ(w->datainone, r.datainone);
        EXPECT_EQ(w->requestmask, r.requestmask);
        EXPECT_EQ(w->requestasserted, r.requestasserted);
    }
    EXPECT_EQ(client::findwiring('E'), nullptr);
    EXPECT_EQ(client::findwiring('@'), nullptr);
}

// The server's output values carry its two lines where the table says.
TEST(Wirings, ControlValuesCarryTheServersLines)
{
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("wiring ") + r.name);
        auto clockout = [&](std::uint8_t c) { return (c & r.clockoutmask) == r.clockoutone; };
        auto dataout = [&](std::uint8_t c) { return (c & r.dataoutmask) == r.dataoutone; };
        EXPECT_FALSE(clockout(r.idle) || dataout(r.idle));
        EXPECT_TRUE(!clockout(r.answer) && dataout(r.answer));
        EXPECT_TRUE(clockout(r.receivehigh) && dataout(r.receivehigh));
        EXPECT_TRUE(!clockout(r.send1low) && dataout(r.send1low));
        EXPECT_TRUE(clockout(r.send1high) && dataout(r.send1high));
        EXPECT_TRUE(!clockout(r.send0low) && !dataout(r.send0low));
        EXPECT_TRUE(clockout(r.send0high) && !dataout(r.send0high));
    }
}

} // namespace
