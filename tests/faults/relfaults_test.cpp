// A relative file on a host directory when the host fails a write: every write of an extension
// failing in turn, refused and taken in part, leaves the .r00 file as it was before the request
// (52 when the host has no room), a failed record write leaves the record as it was, and the
// channel goes on once the host takes writes again.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "drive/dirops.h"
#include "drive/relfile.h"
#include "platform/hostfs.h"
#include "state/status.h"
#include "tests/support/hosttree.h"

namespace {

using namespace std::string_literals;

hostcalls real;
int failat = 0, calls = 0, error = 0;
bool partly = false; // take half the bytes instead of none

void arm(int at, int errorcode, bool half)
{
    real = host;
    failat = at;
    calls = 0;
    error = errorcode;
    partly = half;
    host.pwrite = [](int fd, const void* d, std::size_t n, long long o) -> long {
        if (++calls != failat)
            return real.pwrite(fd, d, n, o);
        if (partly && n > 1)
            return real.pwrite(fd, d, n / 2, o);
        errno = error;
        return -1;
    };
}

std::string slurp(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned statuscode()
{
    return static_cast<unsigned>((buffer[errorchannel][0] - '0') * 10 + (buffer[errorchannel][1] - '0'));
}

constexpr int channel = 2;
constexpr unsigned length = 10;

void openrel()
{
    filespec spec{};
    std::strcpy(reinterpret_cast<char*>(spec.name), "LOG");
    std::strcpy(reinterpret_cast<char*>(spec.type), "*");
    spec.relative = true;
    spec.recordlength = length;
    ASSERT_NE(hostdir.open(channel, "", spec, false).status, openreply::failed);
    ASSERT_EQ(channelmode[channel], &relfilechannel);
}

bool put(unsigned record, const std::string& data)
{
    channelmode[channel]->position(channel, record, 1);
    return channelmode[channel]->write(channel, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string empty() { return "\xFF"s + std::string(length - 1, '\0'); }
std::string filled(const std::string& data) { return data + std::string(length - data.size(), '\0'); }

class RelativeFaults : public HostTree {};

TEST_F(RelativeFaults, AFailedExtensionLeavesTheFileAsItWas)
{
    std::string header(26, '\0'); // "C64File", 0x00, the name 0-padded, 0x00, the record length
    header.replace(0, 7, "C64File");
    header.replace(8, 3, "LOG");
    header[25] = static_cast<char>(length);
    // From 3 records to 600: the new ones go to the host in three writes, then the record's own.
    struct fault {
        int at;
        int error;
        bool half;
        unsigned status;
    };
    const fault faults[] = {
        {1, ENOSPC, false, dos::filetoolarge}, {2, ENOSPC, false, dos::filetoolarge},
        {3, ENOSPC, false, dos::filetoolarge}, {2, 0, true, dos::filetoolarge},
        {3, EFBIG, false, dos::filetoolarge},  {1, EIO, false, 0},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE("write " + std::to_string(f.at) + " errno " + std::to_string(f.error) + (f.half ? " half" : ""));
        std::filesystem::remove("log.r00");
        openrel();
        for (unsigned r = 1; r <= 3; ++r)
            ASSERT_TRUE(put(r, std::string{'R', static_cast<char>('0' + r)}));
        const std::string before = slurp("log.r00");
        ASSERT_EQ(before, header + filled("R1") + filled("R2") + filled("R3"));

        arm(f.at, f.error, f.half);
        seterror(dos::ok, 0);
        EXPECT_FALSE(put(600, "LAST"));
        host = real;
        if (f.status)
            EXPECT_EQ(statuscode(), f.status);
        else
            EXPECT_NE(statuscode(), 0u) << "an error of the host told";
        EXPECT_TRUE(slurp("log.r00") == before) << "the file as it was";

        // Once the host takes writes again, so does the channel.
        EXPECT_TRUE(put(600, "LAST"));
        std::string want = before;
        for (unsigned r = 4; r < 600; ++r)
            want += empty();
        want += filled("LAST");
        EXPECT_TRUE(slurp("log.r00") == want);
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }
}

TEST_F(RelativeFaults, AFailedRecordWriteLeavesTheRecordAsItWas)
{
    for (bool half : {false, true}) {
        SCOPED_TRACE(half ? "taken in part" : "refused");
        std::filesystem::remove("log.r00");
        openrel();
        ASSERT_TRUE(put(1, "OLD RECORD"));
        ASSERT_TRUE(put(2, "SECOND"));
        const std::string before = slurp("log.r00");
        arm(1, EIO, half);
        EXPECT_FALSE(put(1, "NEW"));
        host = real;
        EXPECT_NE(statuscode(), 0u);
        EXPECT_EQ(slurp("log.r00"), before);
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }
}

} // namespace
