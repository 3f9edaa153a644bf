// The open, read and write requests end to end: a real fenneld program in a temporary tree,
// driven over a real link by the client library. The suite runs over any link: instantiate
// RequestsE2E with the targets (how to start the program and reach it) in a file of your own,
// and link the object library e2e-requests-suite, e.g.
//   namespace e2erequests {
//   INSTANTIATE_TEST_SUITE_P(Nibble, RequestsE2E, ::testing::Values(mytarget()), e2e::targetname());
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/transfers.h"
#include "tests/e2e/harness.h"

namespace e2erequests {

using client::bytes;

// A host tree entry: 'f' a file with its content, 'd' a directory, 'l' a link to content.
struct entry {
    std::string name;
    char kind = 'f';
    std::string content;
};
using tree = std::vector<entry>;

class RequestsE2E : public ::testing::TestWithParam<e2e::target> {
protected:
    void SetUp() override;

    // A server of this test's target over the given tree, started; nullptr (with a test
    // failure) when it does not start.
    std::unique_ptr<e2e::server> startwith(const tree& t);
    static void build(const e2e::server& on, const tree& t);

    // Client names are PETSCII as sent; unshifted letters are ASCII's upper case.
    std::optional<std::uint8_t> open(int channel, std::string_view name, bool crc, e2e::server* on = nullptr);
    std::optional<client::readreply> read(int channel, std::uint16_t length, bool crc, e2e::server* on = nullptr);
    std::optional<client::writereply> write(int channel, std::string_view data, bool crc, e2e::server* on = nullptr);
    bool close(int channel, bool crc, e2e::server* on = nullptr);
    // The error channel as a user reads it (channel 15 opened with no command, read, closed).
    std::string statusline(bool crc, e2e::server* on = nullptr);
    // Everything a channel delivers until the end, in requests of the given length.
    std::string readall(int channel, std::uint16_t length, bool crc, e2e::server* on = nullptr);

    // Send one frame and take up to `count` answer bytes, waiting at most timeoutms for each.
    bytes raw(const bytes& frame, std::size_t count, int timeoutms = 2000, e2e::server* on = nullptr);

    std::string content(std::string_view name, e2e::server* on = nullptr) const;

    e2e::server s{GetParam()};
};

// Channels that meet in one disk image, and a host that changes the image under a SAVE
// (imageoverlaps.cpp): the drive is what is looked at, so the suites instantiate it over one
// link each, not every link.
class ImageOverlaps : public RequestsE2E {
protected:
    void runsequences(int kindindex); // 0 D64, 1 D71, 2 D81
};

// Direct access over the real programs (directaccess.cpp): instantiated over one link, as the
// image overlaps are.
class DirectAccessE2E : public RequestsE2E {
protected:
    // A command written to the open channel 15, and what channel 15 delivers after it.
    std::string command(std::string_view text);
};

// The drive's clock and the dates it writes and lists (clock.cpp), over one link.
class ClockE2E : public RequestsE2E {
protected:
    // A command written to the open channel 15, and what channel 15 delivers after it.
    std::string command(std::string_view text);
};

// Relative files on a host directory (relfiles.cpp), over one link: records are the drive's
// business, not the link's.
class RelativeFiles : public RequestsE2E {
protected:
    // P on channel 15 to a record and a byte in it.
    void position(int channel, unsigned number, unsigned char at = 1);
    // A write request that must be accepted.
    void put(int channel, const std::string& data);
    // One read request: the bytes and the status byte.
    std::pair<std::string, int> get(int channel, std::uint16_t length = 254);
};

// ZIP and gzip archives entered as directories (archives.cpp), over one link: the drive's
// business, as the image overlaps are.
class ArchivesE2E : public RequestsE2E {};

// G64 disks and Lynx archives entered as directories (g64lynx.cpp), over one link.
class G64AndLynxE2E : public RelativeFiles {
protected:
    // Every open and command that would change the current directory answers 26 (sectors: also
    // the block commands), and the host file hostname stays byte for byte as it was.
    void refuseswrites(const std::string& hostname, bool sectors);
};

std::string text(const bytes& b);
// A file's bytes, "" when it cannot be read.
std::string filecontent(const std::filesystem::path& path);
// Made-up file contents of the size, different for each seed.
std::string testbytes(std::size_t size, unsigned seed);
// A listing's lines as the client shows them, every line of the BASIC program.
std::vector<std::string> listlines(const std::string& listing);

// A shell command's exit status, its output discarded (the judges: cc1541, cbmconvert).
int shellstatus(const std::string& command);

// The "$" listing's block count for the relative file of the name (its line '"NAME" REL'), or -1.
int listedrelblocks(const std::string& listing, const std::string& name);

} // namespace e2erequests
