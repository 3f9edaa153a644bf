// The read request: replies byte for byte, end-of-file statuses and the error channel.
#include <cerrno>
#include <cstdio>
#include <string>

#include "drive/channelkinds.h"
#include "server/fenneld.h"
#include "tests/requests/fixture.h"

namespace requests {
namespace {

const std::string ok = "00, OK,000,000,000\r";

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Read : public Requests {};

// The status is 0x00 while data remains, 0x40 when the request ends exactly at the end of the
// file, and 0x42 when it asks for more than is left. With three bytes, asking for 5 gives 0x42 at
// once; asking for 3 gives 0x40, and the next request gives 0x42 with no data.
TEST_F(Read, ThreeByteFileStatuses)
{
    struct step {
        std::uint16_t length;
        const char* data;
        std::uint8_t status;
    };
    struct sequence {
        const char* what;
        std::vector<step> steps;
    };
    const sequence sequences[] = {
        {"longer than the file", {{5, "ABC", 0x42}}},
        {"exactly the file", {{3, "ABC", 0x40}, {3, "", 0x42}}},
        {"two then one", {{2, "AB", 0x00}, {1, "C", 0x40}}},
        {"one by one", {{1, "A", 0x00}, {1, "B", 0x00}, {1, "C", 0x40}, {1, "", 0x42}}},
    };
    for (const auto& s : sequences) {
        SCOPED_TRACE(s.what);
        // Each sequence needs the file opened afresh, since the position in the stream carries
        // over from one read to the next.
        TearDown();
        SetUp();
        put("abc.prg", "ABC");
        ASSERT_EQ(open(0, "ABC"), 0x00);
        for (const auto& st : s.steps) {
            reply r = read(0, st.length);
            ASSERT_TRUE(r.wellformed) << "length " << st.length;
            EXPECT_EQ(std::string(r.data.begin(), r.data.end()), st.data);
            EXPECT_EQ(r.status, st.status) << "length " << st.length;
        }
        EXPECT_EQ(status(), ok) << "file reads leave the error channel alone";
    }
}

TEST_F(Read, ExactBytesOfReplies)
{
    put("abc.prg", "ABC");
    ASSERT_EQ(open(0, "ABC"), 0x00);
    // The count field is the complement of 3, 0xFFFC, sent low byte first. Then come the three
    // data bytes, the CRC and the status 0x40.
    EXPECT_EQ(exchange(readframe(1, 0x00, 3)), (bytes{0x00, 0xFC, 0xFF, 0x41, 0x42, 0x43, 0x58, 0x40}));
    // At the end: an empty block is the count field 0xFFFF and no data, never stale buffer bytes.
    EXPECT_EQ(exchange(readframe(0, 0x00, 3)), (bytes{0x00, 0xFF, 0xFF, 0x42}));
    EXPECT_EQ(exchange(readframe(1, 0x00, 3)), (bytes{0x00, 0xFF, 0xFF, crcof({0xFF, 0xFF}), 0x42}));
    EXPECT_EQ(log(), "Open [0]: \"abc.prg\": Read [0] 3 bytes\nRead [0] 3 bytes\nRead [0] 3 bytes\n");
}

// A closed channel still gets a complete reply: no data and status 0x00, not an end-of-file
// status.
TEST_F(Read, ClosedChannel)
{
    EXPECT_EQ(exchange(readframe(0, 0x04, 10)), (bytes{0x00, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(exchange(readframe(1, 0x04, 10)), (bytes{0x00, 0xFF, 0xFF, crcof({0xFF, 0xFF}), 0x00}));
}

TEST_F(Read, LargeFileInLargestRequests)
{
    std::string content(200000, '\0');
    // i * 7 alone repeats every 256 bytes; the slower i / 251 term breaks that, so data shifted by
    // 256 bytes does not pass as correct.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    put("big.prg", content);
    // Length 0 asks a file for the largest reply, 65535 bytes, so both lengths behave alike. Three
    // full replies carry 196605 bytes, and the fourth brings the last 3395 with status 0x42.
    for (std::uint16_t length : {std::uint16_t{0}, std::uint16_t{65535}}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(open(0, "BIG"), 0x00);
        std::string back;
        // The bound of ten stops the loop if the end is never reported; four requests are enough.
        for (int request = 0; request < 10; ++request) {
            reply r = read(0, length, 1);
            ASSERT_TRUE(r.wellformed);
            EXPECT_TRUE(r.crcgood);
            back.append(r.data.begin(), r.data.end());
            if (r.status != 0x00) {
                EXPECT_EQ(r.status, 0x42);
                break;
            }
        }
        EXPECT_EQ(back.size(), content.size());
        EXPECT_TRUE(back == content);
    }
}

TEST_F(Read, FileOfExactlyTheLargestReplyEndsExactly)
{
    put("edge.prg", std::string(65535, 'e'));
    ASSERT_EQ(open(0, "EDGE"), 0x00);
    reply r = read(0, 0);
    EXPECT_EQ(r.data.size(), 65535u);
    EXPECT_EQ(r.status, 0x40);
}

// The stream is open but only for writing, so the reply looks like that of a closed channel:
// empty, with status 0x00.
TEST_F(Read, StreamOpenedForWritingGivesNothing)
{
    ASSERT_EQ(open(1, "NEW"), 0x04);
    reply r = read(1, 10);
    ASSERT_TRUE(r.wellformed);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(r.status, 0x00);
}

TEST_F(Read, HostReadErrorIsReportedAndLosesNothing)
{
    put("abc.prg", "ABCDE");
    ASSERT_EQ(open(0, "ABC"), 0x00);
    // Static, so the lambda below can reach the real calls without a capture.
    static hostcalls real;
    real = host;
    host.fread = [](void* data, std::size_t size, std::size_t count, std::FILE* stream) {
        // Takes at most two items from the stream and then reports EIO, like a device failing in
        // mid-read. The bytes after them stay in the stream for the next request.
        std::size_t got = real.fread(data, size, count < 2 ? count : 2, stream);
        errno = EIO;
        return got;
    };
    reply r = read(0, 5);
    // The second read must go through the real call; it asks for 5, gets the remaining 3 and so
    // ends with 0x42.
    host = real;
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "AB");
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ(status(), "23, READ ERROR,000,000,000\r");
    reply rest = read(0, 5);
    EXPECT_EQ(std::string(rest.data.begin(), rest.data.end()), "CDE");
    EXPECT_EQ(rest.status, 0x42);
}

// The line has 19 bytes: 18 replies carry status 0x00 and the last 0x40. Reaching the end puts the
// position back to the start.
TEST_F(Read, ErrorChannelByteByByte)
{
    ASSERT_EQ(open(15, "I"), 0x02);
    for (std::size_t i = 0; i < ok.size(); ++i) {
        reply r = read(15, 1);
        ASSERT_EQ(r.data.size(), 1u) << "byte " << i;
        EXPECT_EQ(r.data[0], static_cast<std::uint8_t>(ok[i])) << "byte " << i;
        EXPECT_EQ(r.status, i + 1 == ok.size() ? 0x40 : 0x00) << "byte " << i;
    }
    reply again = read(15, 2);
    EXPECT_EQ(std::string(again.data.begin(), again.data.end()), "00") << "the line starts over";
}

// Once read to its end, the power-on line is replaced by the OK line with the position at 0.
// Asking for 255 bytes is more than the line holds, hence 0x42.
TEST_F(Read, PowerOnLineWholeThenReset)
{
    ASSERT_EQ(open(15, ""), 0x02);
    reply r = read(15, 255);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
    EXPECT_EQ(r.status, 0x42);
    EXPECT_EQ(status(), ok);
    EXPECT_EQ(buffp[15], 0);
}

TEST_F(Read, PartOfTheLineLeavesTheRest)
{
    ASSERT_EQ(open(15, ""), 0x02);
    // These ten bytes are "73, FENNEL", so the rest begins with the blank after them.
    read(15, 10);
    reply rest = read(0x1F, 255); // high bits of the header byte are not the channel
    EXPECT_EQ(std::string(rest.data.begin(), rest.data.end()), " " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r");
}

TEST_F(Read, ListingInBlocks)
{
    // The channel is set up by hand, without an open request, so the size and content of the
    // listing are known. Each byte holds its own index.
    channelmode[2] = &listingchannel;
    buffbytes[2] = 100;
    buffp[2] = 0;
    for (int i = 0; i < 100; ++i)
        buffer[2][static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    struct step {
        std::uint16_t length;
        std::size_t count;
        std::uint8_t status;
        std::uint16_t position; // buffp afterwards
    };
    // For a listing, length 0 means no bytes, unlike for a file. At position 64 it gives 0x00, at
    // the end 0x40; only a request for more than is left gives 0x42.
    const step steps[] = {
        {64, 64, 0x00, 64}, {0, 0, 0x00, 64}, {36, 36, 0x40, 100}, {0, 0, 0x40, 100}, {64, 0, 0x42, 100},
    };
    // Counts the bytes received so far, which is also the value expected in the next one.
    std::size_t first = 0;
    for (const auto& s : steps) {
        reply r = read(2, s.length, 1);
        ASSERT_TRUE(r.wellformed) << "length " << s.length;
        EXPECT_TRUE(r.crcgood);
        EXPECT_EQ(r.data.size(), s.count) << "length " << s.length;
        EXPECT_EQ(r.status, s.status) << "length " << s.length;
        EXPECT_EQ(buffp[2], s.position) << "length " << s.length;
        for (std::size_t i = 0; i < r.data.size(); ++i)
            EXPECT_EQ(r.data[i], first + i);
        first += r.data.size();
    }
}

TEST_F(Read, DamagedHeaderIsNotAnswered)
{
    ASSERT_EQ(open(15, ""), 0x02);
    bytes damaged = readframe(1, 0x0F, 10);
    // Index 4 is the CRC, after the command, the header byte and the two length bytes.
    damaged[4] ^= 0x80;
    EXPECT_TRUE(exchange(damaged).empty());
    // "CRC error" and its newline make ten characters. The open above has already logged more than
    // that, so the subtraction cannot wrap.
    EXPECT_EQ(log().substr(log().size() - 10), "CRC error\n");
    reply r = read(15, 255);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "23, CRC ERROR,000,000,000\r");
}

} // namespace
} // namespace requests
