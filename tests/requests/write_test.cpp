// The write request: blocks into host files, commands on channel 15, refusals.
#include <cerrno>
#include <filesystem>
#include <string>

#include "drive/channelkinds.h"
#include "server/fenneld.h"
#include "tests/requests/fixture.h"

namespace requests {
namespace {

const std::string ok = "00, OK,000,000,000\r";
// Until its close a SAVE is written under a hidden name of its own beside its file's.
const std::string saving = ".fenneld-1-new,prg";

class Write : public Requests {
protected:
    // A whole write exchange: header and data block (the in-memory link needs the client's
    // bytes queued before the server asks for them), then the acknowledgement and status.
    bytes write(std::uint8_t channel, std::string_view data, int crc = 0)
    {
        // The length field has 16 bits, so data may hold at most 65535 bytes; 65536 would be
        // announced as 0.
        bytes frames = writeheader(crc, channel, static_cast<std::uint16_t>(data.size()));
        bytes block = writeblock(crc, data);
        frames.insert(frames.end(), block.begin(), block.end());
        return exchange(frames);
    }
};

TEST_F(Write, BlocksAreAppendedAndOnDiskOnceAcknowledged)
{
    ASSERT_EQ(open(1, "NEW"), 0x04);
    bytes frames = writeheader(1, 0x01, 3);
    EXPECT_EQ(frames, (bytes{0xD7, 0x01, 0x03, 0x00, 0x79, 0x00}));
    frames.insert(frames.end(), {0x41, 0x42, 0x43, 0x34, 0x00});
    EXPECT_EQ(exchange(frames), (bytes{0x00, 0x00}));
    EXPECT_EQ(contents(saving), "ABC") << "in the system before the close";
    EXPECT_FALSE(std::filesystem::exists(dir + "/new,prg")) << "under its name only once closed";
    EXPECT_EQ(write(1, "DEFG"), (bytes{0x00, 0x00}));
    EXPECT_EQ(write(1, ""), (bytes{0x00, 0x00}));
    EXPECT_EQ(write(1, "", 1), (bytes{0x00, 0x00}));
    EXPECT_EQ(write(1, std::string(65535, 'z'), 1), (bytes{0x00, 0x00}));
    EXPECT_TRUE(contents(saving) == "ABCDEFG" + std::string(65535, 'z'));
    EXPECT_EQ(exchange(closeframe(0x01)), (bytes{0x00}));
    EXPECT_TRUE(contents("new,prg") == "ABCDEFG" + std::string(65535, 'z'));
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + saving));
    EXPECT_EQ(status(), ok) << "writes leave the error channel alone";
}

TEST_F(Write, DamagedBlockWritesNothing)
{
    ASSERT_EQ(open(1, "NEW"), 0x04);
    ASSERT_EQ(write(1, "KEEP"), (bytes{0x00, 0x00}));
    bytes frames = writeheader(1, 0x01, 3);
    frames.insert(frames.end(), {0x41, 0x42, 0x43, 0x35, 0x00});
    EXPECT_EQ(exchange(frames), (bytes{0x00, 0x02}));
    EXPECT_EQ(contents(saving), "KEEP");
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000\r");
    EXPECT_EQ(log().substr(log().size() - 10), "CRC error\n");
}

TEST_F(Write, DamagedHeaderIsRefusedAtOnce)
{
    ASSERT_EQ(open(1, "NEW"), 0x04);
    bytes damaged = writeheader(1, 0x01, 3);
    damaged[4] ^= 0x01;
    EXPECT_EQ(exchange(damaged), (bytes{0x02}));
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000\r");
    EXPECT_EQ(contents(saving), "");
}

TEST_F(Write, NotWriteable)
{
    struct refusal {
        const char* what;
        std::uint8_t channel;
        void (*prepare)();
    };
    const refusal cases[] = {
        {"channel 15 before it is opened", 15, [] {}},
        {"a closed channel", 4, [] {}},
        {"a listing", 2, [] { channelmode[2] = &listingchannel; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case: the log is compared whole, and the 73 line below shows
        // that the refusal did not replace the power-on status.
        TearDown();
        SetUp();
        c.prepare();
        EXPECT_EQ(exchange(writeheader(0, c.channel, 5)), (bytes{0x02}));
        EXPECT_EQ(log(), "Write [" + std::to_string(c.channel) + "] 5 bytes\nNot writeable.\n");
        EXPECT_EQ(status(), "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
    }
}

TEST_F(Write, ChannelOpenedForReadingTakesNoData)
{
    put("game.prg", "ABC");
    ASSERT_EQ(open(0, "GAME"), 0x00);
    // Unlike the cases in NotWriteable, the header is accepted here and the refusal comes with the
    // block. An empty block has nothing to write and succeeds.
    EXPECT_EQ(write(0, "XY"), (bytes{0x00, 0x02}));
    EXPECT_EQ(write(0, ""), (bytes{0x00, 0x00}));
    EXPECT_EQ(contents("game.prg"), "ABC");
}

// The host takes half of the block, then fails: what it took is undone, the error channel
// tells why, and the next acknowledged block follows the last acknowledged one.
TEST_F(Write, ShortHostWriteIsRefusedAndUndone)
{
    static hostcalls real;
    real = host;
    ASSERT_EQ(open(1, "NEW"), 0x04);
    ASSERT_EQ(write(1, "AB"), (bytes{0x00, 0x00}));
    struct failure {
        int error;
        const char* line;
    };
    const failure failures[] = {
        {ENOSPC, "72, PARTITION FULL,000,000,000\r"},
        {EIO, "23, READ ERROR,000,000,000\r"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.line);
        static int error;
        error = f.error;
        host.fwrite = [](const void* data, std::size_t size, std::size_t count, std::FILE* stream) -> std::size_t {
            std::size_t taken = real.fwrite(data, size, count / 2, stream);
            errno = error;
            return taken;
        };
        EXPECT_EQ(write(1, "TORNHALF"), (bytes{0x00, 0x02}));
        host.fwrite = real.fwrite;
        EXPECT_EQ(contents(saving), "AB") << "nothing of the refused block stays";
        EXPECT_EQ(status(), f.line);
    }
    EXPECT_EQ(write(1, "CD"), (bytes{0x00, 0x00}));
    EXPECT_EQ(contents(saving), "ABCD");
    EXPECT_NE(log().find("Write failed: "), std::string::npos);
}

TEST_F(Write, CommandsRunWithOneCarriageReturnRemoved)
{
    ASSERT_EQ(open(15, ""), 0x02);
    EXPECT_EQ(write(15, "I\r"), (bytes{0x00, 0x00}));
    EXPECT_EQ(status(), ok);
    EXPECT_NE(log().find("Write [15] 2 bytes\nInitialize\n"), std::string::npos);
    EXPECT_EQ(write(15, "MD:ONE\r"), (bytes{0x00, 0x00}));
    EXPECT_EQ(write(15, "MD:TWO\r\r", 1), (bytes{0x00, 0x00}));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/one"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/two%0D")) << "only the last carriage return goes";
    EXPECT_EQ(write(15, "MD:THREE", 1), (bytes{0x00, 0x00}));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/three"));
}

TEST_F(Write, DamagedCommandDoesNotRun)
{
    ASSERT_EQ(open(15, ""), 0x02);
    bytes frames = writeheader(1, 0x0F, 6);
    bytes block = writeblock(1, "MD:BAD");
    // The block is six command bytes, the CRC and a zero, so size() - 2 is index 6, the CRC; the
    // command text itself arrives intact.
    block[block.size() - 2] ^= 0x01;
    frames.insert(frames.end(), block.begin(), block.end());
    EXPECT_EQ(exchange(frames), (bytes{0x00, 0x02}));
    EXPECT_FALSE(exists("bad"));
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000\r");
}

TEST_F(Write, LongCommandIsCutTo255AndItsWholeCrcAccepted)
{
    // The command's unresolved path shows in its log line exactly as far as it was kept.
    std::string command = "MD:NOSUCH/" + std::string(290, 'Y');
    // The command has 10 + 290 = 300 characters. Cut to 255, it keeps 245 of the Ys, and the slash
    // and quote right after them make a longer remainder fail the search.
    std::string kept = "Mkdir \"nosuch/" + std::string(245, 'y') + "/\"";
    for (int crc : {0, 1}) {
        SCOPED_TRACE(crc);
        // Starting over empties the log, so the second pass cannot match the line left by the
        // first.
        TearDown();
        SetUp();
        ASSERT_EQ(open(15, ""), 0x02);
        EXPECT_EQ(write(15, command, crc), (bytes{0x00, 0x00}));
        EXPECT_EQ(status(), "39, PATH NOT FOUND,000,000,000\r");
        EXPECT_NE(log().find(kept), std::string::npos) << log();
    }
    // A CRC over the kept bytes alone is not the CRC of what was sent.
    bytes frames = writeheader(1, 0x0F, static_cast<std::uint16_t>(command.size()));
    frames.insert(frames.end(), command.begin(), command.end());
    // The header still announces 300 bytes and all of them are sent; only the CRC is taken over
    // the first 255.
    frames.push_back(crcof(bytes(command.begin(), command.begin() + 255)));
    frames.push_back(0x00);
    EXPECT_EQ(exchange(frames), (bytes{0x00, 0x02}));
}

} // namespace
} // namespace requests
