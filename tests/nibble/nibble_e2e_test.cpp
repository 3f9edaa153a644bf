// fenneld-nib-lib end to end over the virtual cable: what starts a request on the nibble cable,
// and a client that stalls in the middle of a byte.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/portfile.h"
#include "client/requests.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::server;
using lines = std::vector<std::string>;

// The client's lines: handshake on status bit 7, a half on bits 3 to 6.
constexpr std::uint8_t lines_of(bool handshake, unsigned half)
{
    return static_cast<std::uint8_t>((handshake ? 0x80 : 0) | half << 3);
}

class NibbleCable : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.start()) << s.errors() << s.log();
        ASSERT_TRUE(regs.map((s.dirs().root / "port").string()));
    }
    // Present lines and wait (bounded) for the server's strobe; false when none came.
    bool strobed(std::uint8_t status, int timeoutms = 2000)
    {
        std::uint8_t before = regs.load(portfile::strobe);
        regs.store(portfile::status, status);
        for (int waited = 0; waited < timeoutms; ++waited) {
            if (regs.load(portfile::strobe) != before)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    server s{e2e::nibbletarget()};
    client::portmap regs;
};

TEST_F(NibbleCable, OnlyANonzeroLowHalfStartsARequest)
{
    // The handshake line at 1 with the four lines at 0, as the command byte 0x00 (or any byte
    // whose low half is 0) would present it: the server keeps waiting and takes nothing.
    EXPECT_FALSE(strobed(lines_of(true, 0), 400));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready."}));

    // The lines change to the low half of 0x4E while the handshake stays at 1: the wait was
    // still polling, and the byte is taken from that half.
    ASSERT_TRUE(strobed(lines_of(true, 0xE)));
    ASSERT_TRUE(strobed(lines_of(false, 0x4)));
    ASSERT_TRUE(s.waitlog("ready.\n", 2));
    EXPECT_EQ(s.loglines(), (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Unknown command 4E", "ready."}));
}

TEST_F(NibbleCable, AStallBeforeTheHighHalfTimesOut)
{
    // The low half of a read command, then nothing.
    ASSERT_TRUE(s.link().inject({client::fault::stopafter, 3}));
    EXPECT_FALSE(s.link().put(0x52));
    ASSERT_TRUE(s.waitlog("ready.\n", 2, 3000)) << s.log();
    lines log = s.loglines();
    log.resize(4);
    EXPECT_EQ(log, (lines{"fenneld " FENNELD_EXPECTED_VERSION, "ready.", "Timeout.", "ready."}));
    EXPECT_EQ(regs.load(portfile::data), 0x00) << "getb leaves the data port at 0";
}

} // namespace
