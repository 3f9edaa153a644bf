// In-process request tests: a scratch directory as the drive's current directory, the log in
// a file of its own, the channel table as after start-up, and frames built as a client sends them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hostfs.h"

namespace requests {

using bytes = std::vector<std::uint8_t>;

std::uint8_t crcof(const bytes& data, std::uint8_t start = 0);

// Request frames, in the plain form (crc 0) or the CRC form (crc 1).
bytes openframe(int crc, std::uint8_t header, std::string_view name);
bytes readframe(int crc, std::uint8_t header, std::uint16_t length);
bytes writeheader(int crc, std::uint8_t header, std::uint16_t length);
// The data block that follows an accepted write header, with its CRC when crc is set.
bytes writeblock(int crc, std::string_view data);
bytes closeframe(std::uint8_t header);

// A read reply as the client decodes it: the count field is the complement of the data length.
struct reply {
    bool wellformed = false; // acknowledgement, count, data, CRC (when asked) and status all there
    bool crcgood = true;
    bytes data;
    std::uint8_t status = 0xFF;
};
reply decodereply(const bytes& sent, int crc);

class Requests : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Send the frames, serve them, return what the server answered.
    bytes exchange(const bytes& frames);
    // Open a channel and return its status byte (or -1 when nothing was answered).
    int open(std::uint8_t channel, std::string_view name, int crc = 0);
    reply read(std::uint8_t channel, std::uint16_t length, int crc = 0);

    void put(const std::string& name, std::string_view content);
    std::string contents(const std::string& name) const;
    bool exists(const std::string& name) const;
    std::string log() const;
    std::string status() const;

    std::string dir;
    std::string logname;
    std::string startdir;
    hostcalls savedhost{};
};

} // namespace requests
