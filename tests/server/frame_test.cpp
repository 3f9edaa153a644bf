// CRC-8 and request framing, served in-process over the in-memory link.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "link/link.h"
#include "link/memlink.h"
#include "server/fenneld.h"
#include "server/frame.h"
#include "state/log.h"

namespace {

// Checks the CRC-8 arithmetic, then the close command's framing from received bytes to visible
// effects. The fixture tests feed a request into memlink, have it serve dispatch, and compare the
// reply, the channel's mode, the status line or the log. The helper folds bytes in order from
// zero, the same start the expected frame checksums assume.
std::uint8_t crcof(std::initializer_list<std::uint8_t> bytes)
{
    std::uint8_t crc = 0;
    for (auto b : bytes)
        crc = crcfold(crc, b);
    return crc;
}

TEST(Crc8, TableAndCheckValue)
{
    const std::uint8_t start[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (std::size_t i = 0; i < std::size(start); ++i)
        EXPECT_EQ(crc8[i], start[i]) << "entry " << i;
    // A1 is the standard check value of the Dallas/Maxim CRC-8 over these nine digits.
    EXPECT_EQ(crcof({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xA1);
}

TEST(Crc8, FrameChecksums)
{
    struct row {
        const char* frame;
        std::uint8_t crc;
        std::initializer_list<std::uint8_t> bytes;
    };
    // Counts go low byte first: 00 01 is 256 and 03 00 is 3. Write data has a checksum of its own,
    // started again from zero.
    const row rows[] = {
        {"close channel 2", 0x5D, {0xC3, 0x02}},
        {"read 256 bytes on channel 0", 0x58, {0xD2, 0x00, 0x00, 0x01}},
        {"write 3 bytes on channel 1", 0x79, {0xD7, 0x01, 0x03, 0x00}},
        {"open AB on channel 0", 0xDD, {0xCF, 0x00, 0x41, 0x42, 0x00}},
        {"read reply of ABC", 0x58, {0xFC, 0xFF, 0x41, 0x42, 0x43}},
        {"write data ABC", 0x34, {0x41, 0x42, 0x43}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(crcof(r.bytes), r.crc) << r.frame;
    // The running value after each command byte alone.
    EXPECT_EQ(crcof({0xCF}), 0x8B);
    EXPECT_EQ(crcof({0xC3}), 0x28);
    EXPECT_EQ(crcof({0xD2}), 0xEB);
    EXPECT_EQ(crcof({0xD7}), 0xD4);
}

class Close : public ::testing::Test {
protected:
    // mkstemp replaces the X's in place, so this must be a writable array.
    char logname[32] = "/tmp/fenneld-frame-XXXXXX";

    void SetUp() override
    {
        int fd = mkstemp(logname);
        ::close(fd);
        ASSERT_TRUE(lfopen(logname));
        memlink::reset();
        for (auto& mode : channelmode)
            mode = &closedchannel;
        seterror(73, 0);
    }
    void TearDown() override
    {
        lfclose();
        std::remove(logname);
    }
    // Reads the file while the log is still open, so lines must have reached it by the time
    // dispatch returns.
    std::string log()
    {
        std::ifstream in(logname);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string status() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }
};

TEST_F(Close, CrcFormIsAnsweredAndClosesTheChannel)
{
    channelmode[2] = &listingchannel;
    memlink::feed({0xC3, 0x02, 0x5D, 0x00});
    memlink::serve(dispatch);
    EXPECT_EQ(memlink::take(), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(channelmode[2], &closedchannel);
    EXPECT_EQ(log(), "Close [2]\n");
}

TEST_F(Close, WrongCrcGetsNoAnswerAndChangesNothing)
{
    channelmode[2] = &listingchannel;
    memlink::feed({0xC3, 0x02, 0x5C, 0x00});
    memlink::serve(dispatch);
    EXPECT_TRUE(memlink::take().empty());
    EXPECT_EQ(channelmode[2], &listingchannel);
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000\r");
    EXPECT_EQ(log(), "CRC error\n");
}

TEST_F(Close, HeaderByteHighBitsEnterTheCrcButNotTheChannel)
{
    channelmode[2] = &listingchannel;
    // The checksum covers the raw 12, while the channel comes from its low bits: 12 closes channel
    // 2.
    memlink::feed({0xC3, 0x12, crcof({0xC3, 0x12}), 0x00});
    memlink::serve(dispatch);
    EXPECT_EQ(memlink::take(), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(channelmode[2], &closedchannel);
}

TEST_F(Close, PlainCloseOfANeverOpenedChannel)
{
    // 43 is C3 without its top bit, and this form carries no checksum before the trailing 00.
    memlink::feed({0x43, 0x03, 0x00});
    memlink::serve(dispatch);
    EXPECT_EQ(memlink::take(), std::vector<std::uint8_t>{0x00});
    EXPECT_EQ(log(), "Close [3]\n");
    EXPECT_EQ(status(), "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
}

TEST_F(Close, LinkStopsInTheHeader)
{
    channelmode[2] = &listingchannel;
    // The last cut has a correct checksum and lacks only the trailing byte; even then the channel
    // must stay open and the status unchanged.
    const std::vector<std::vector<std::uint8_t>> cut = {{0xC3}, {0xC3, 0x02}, {0xC3, 0x02, 0x5D}};
    for (const auto& bytes : cut) {
        memlink::reset();
        memlink::feed(bytes);
        memlink::serve(dispatch);
        EXPECT_TRUE(memlink::take().empty()) << bytes.size() << " bytes";
        EXPECT_EQ(channelmode[2], &listingchannel);
    }
    EXPECT_EQ(status(), "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
}

TEST_F(Close, UnknownCommandsAreLogged)
{
    // One serve handles both bytes, so an unknown command must not swallow the byte after it.
    memlink::feed({0x80, 0x4E});
    memlink::serve(dispatch);
    EXPECT_TRUE(memlink::take().empty());
    EXPECT_EQ(log(), "Unknown command 80\nUnknown command 4E\n");
}

} // namespace
