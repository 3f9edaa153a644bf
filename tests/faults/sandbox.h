// In-process request tests over the in-memory link, in a temporary host tree: the requests as
// the client sends them, the server reset to its state after start-up, and the client's way of
// asking what happened (reading the error channel over the link).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "drive/image/image.h"
#include "client/requests.h"
#include "link/memlink.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace sandbox {

using bytes = std::vector<std::uint8_t>;

// Requests one after the other.
inline bytes operator+(bytes first, const bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Requests in the plain form or the CRC form, byte for byte as the client sends them.
inline bytes frame(std::uint8_t command, bytes body, bool crc)
{
    bytes out;
    out.reserve(body.size() + 3);
    if (crc)
        command |= 0x80;
    out.push_back(command);
    out.insert(out.end(), body.begin(), body.end());
    if (crc) {
        // The client's CRC, not the server's: the request bytes are the client's to build.
        out.push_back(client::crcof(out));
        out.push_back(0x00);
    } else if (command != 0x4F) {
        out.push_back(0x00); // the plain open ends with its zero byte
    }
    return out;
}

inline bytes openrequest(int channel, const std::string& name, bool crc = false)
{
    bytes body{static_cast<std::uint8_t>(channel)};
    body.insert(body.end(), name.begin(), name.end());
    body.push_back(0);
    return frame(0x4F, body, crc);
}

inline bytes readrequest(int channel, unsigned length, bool crc = false)
{
    return frame(0x52, {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(length & 0xFF),
                        static_cast<std::uint8_t>(length >> 8)},
                 crc);
}

inline bytes closerequest(int channel, bool crc = false) { return frame(0x43, {static_cast<std::uint8_t>(channel)}, crc); }

// The header, then the data block as it follows the acknowledgement.
inline bytes writerequest(int channel, const bytes& data, bool crc = false)
{
    auto length = static_cast<unsigned>(data.size());
    bytes out = frame(0x57, {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(length & 0xFF),
                             static_cast<std::uint8_t>(length >> 8)},
                      crc);
    out.insert(out.end(), data.begin(), data.end());
    if (crc) {
        out.push_back(client::crcof(data));
    }
    out.push_back(0x00);
    return out;
}

// Send bytes to the server, let it serve them, and return what it answered.
inline bytes exchange(const bytes& request)
{
    memlink::feed(request);
    memlink::serve(dispatch);
    return memlink::take();
}

inline std::string statusline()
{
    return {reinterpret_cast<const char*>(buffer[errorchannel].data()), buffbytes[errorchannel]};
}

// What the client learns from the error channel: open 15 with no command, read the line whole.
// Fails the test when the server does not answer as it must; returns the line.
inline std::string readerrorchannel()
{
    memlink::reset();
    EXPECT_EQ(exchange(openrequest(15, "")), bytes{0x02}) << "channel 15 open not answered";
    bytes reply = exchange(readrequest(15, 255));
    if (reply.size() < 4 || reply[0] != 0x00) {
        ADD_FAILURE() << "read of channel 15 not answered";
        return {};
    }
    std::size_t count = static_cast<std::uint16_t>(~(reply[1] | reply[2] << 8));
    if (reply.size() != 4 + count) {
        ADD_FAILURE() << "read of channel 15: " << reply.size() << " bytes for a count of " << count;
        return {};
    }
    return {reply.begin() + 3, reply.begin() + 3 + static_cast<std::ptrdiff_t>(count)};
}

inline std::string content(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const std::filesystem::path& file, const std::string& data)
{
    std::ofstream(file, std::ios::binary) << data;
}

// A fresh temporary directory as the drive's current directory, the channel table as after
// start-up, the real host calls and a log in the tree; all undone afterwards.
class tree : public ::testing::Test {
protected:
    std::filesystem::path root, previous;
    hostcalls saved = host;

    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "fenneld-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        std::filesystem::current_path(root);
        lfopen((root / "fenneld.log").c_str());
        resetchannels();
    }

    void TearDown() override
    {
        host = saved;
        resetchannels();
        lfclose();
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    static void resetchannels()
    {
        memlink::reset();
        for (int channel = 0; channel < nchannels; ++channel) {
            if (channelmode[channel] == &hostfilechannel && files[channel])
                std::fclose(files[channel]);
            else
                channelmode[channel]->close(channel);
            files[channel] = nullptr;
            channelmode[channel] = &closedchannel;
            buffbytes[channel] = buffp[channel] = 0;
        }
        currentimage[0] = 0;
        seterror(73, 0);
    }

    std::string log() const { return content(root / "fenneld.log"); }
};

} // namespace sandbox
