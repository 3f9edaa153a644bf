// A program on several disks, as its user changes them from the PC side of a headless server:
// SIGUSR1 and SIGUSR2 step through a swap list of images made by cc1541, and after each change the
// disk's own file LOADs (compared with what cbmconvert unpacks) and the others' do not. A SAVE open
// when the disk changes finishes into the image it was opened in, whole.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"
#include "tests/support/d64check.h"

namespace {

client::bytes bytesof(const std::string& s) { return {s.begin(), s.end()}; }

std::string filled(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return d;
}

const std::string ok = "00, OK,000,000,000";

// disk1.d64 to disk3.d64 in game/, each with its own PARTn; what cbmconvert unpacks of each.
std::vector<std::string> makedisks(const e2e::server& s, int count)
{
    std::vector<std::string> parts;
    std::filesystem::create_directories(s.workpath("game"));
    for (int n = 1; n <= count; ++n) {
        auto image = s.workpath("game/disk" + std::to_string(n) + ".d64");
        if (!d64::make(image, {{"part" + std::to_string(n), "PRG", filled(3000 + 700 * n, n)}}, "disk " + std::to_string(n)))
            return {};
        parts.push_back(d64::unpack(image)["part" + std::to_string(n) + ".prg"]);
    }
    return parts;
}

std::string changedto(int disk, int line, int of)
{
    return "Disk changed to \"disk" + std::to_string(disk) + ".d64/\" (" + std::to_string(line) + " of " +
           std::to_string(of) + ").\n";
}

// Over the serial line, whose idle wait has no time slice: the signal must wake it.
TEST(DiskChange, SignalsStepThroughASwapListAndEachDiskLoads)
{
    e2e::server s(e2e::serialtarget());
    ASSERT_TRUE(s.start()) << s.errors();
    auto parts = makedisks(s, 3);
    ASSERT_EQ(parts.size(), 3u);
    std::ofstream(s.workpath("game/game.lst"), std::ios::binary) << "disk1.d64\r\ndisk2.d64\r\nlost.d64\r\ndisk3.d64\r\n";
    client::session session{s.link()};
    std::string line;
    for (const char* command : {"cd:game", "cd:disk1", "xs:game.lst"}) {
        ASSERT_EQ(client::command(session, client::typed(command), line), client::outcome::ok);
        ASSERT_EQ(line, ok) << command;
    }

    struct step {
        int sig, disk, line;
    };
    // The list's third line names nothing: passed over both ways, and told.
    const step steps[] = {{SIGUSR1, 2, 2}, {SIGUSR1, 3, 4}, {SIGUSR1, 1, 1}, {SIGUSR2, 3, 4}, {SIGUSR2, 2, 2}};
    std::map<int, int> changes;
    int left = 1;
    for (const auto& [sig, disk, listline] : steps) {
        SCOPED_TRACE("to disk " + std::to_string(disk));
        // A LOAD that fails leaves 62 on the error channel; the change sets it anew.
        client::bytes data;
        std::uint8_t opened = 0;
        ASSERT_EQ(client::load(session, client::typed("nothing"), data, opened), client::outcome::refused);
        ASSERT_EQ(::kill(s.pid(), sig), 0);
        ASSERT_TRUE(s.waitlog(changedto(disk, listline, 4), ++changes[disk])) << s.log();
        ASSERT_EQ(client::status(session, line), client::outcome::ok);
        EXPECT_EQ(line, ok);
        ASSERT_EQ(client::load(session, client::typed("part" + std::to_string(disk)), data, opened),
                  client::outcome::ok);
        EXPECT_TRUE(std::string(data.begin(), data.end()) == parts[static_cast<std::size_t>(disk - 1)]);
        EXPECT_EQ(client::load(session, client::typed("part" + std::to_string(left)), data, opened),
                  client::outcome::refused)
            << "the disk left is out of the drive";
        left = disk;
    }
    EXPECT_EQ(s.count("Disk change: \"lost.d64\" of the swap list is not there.\n"), 2) << s.log();
    EXPECT_EQ(s.stop(), 0);
}

// Over the cable: a SAVE into disk 1 goes on across the change to disk 2 (found as autoswap.lst),
// a LOAD between its blocks reads disk 2, and the close finishes the file in disk 1.
TEST(DiskChange, ASaveOpenAcrossAChangeFinishesIntoItsOwnImage)
{
    e2e::server s(e2e::clockedtarget("fenneld-wa-lib", 'A'));
    ASSERT_TRUE(s.start()) << s.errors();
    auto parts = makedisks(s, 2);
    ASSERT_EQ(parts.size(), 2u);
    std::ofstream(s.workpath("game/autoswap.lst")) << "disk1.d64\ndisk2.d64\n";
    client::session session{s.link()};
    client::link& l = s.link();
    std::string line;
    for (const char* command : {"cd:game", "cd:disk1"}) {
        ASSERT_EQ(client::command(session, client::typed(command), line), client::outcome::ok);
        ASSERT_EQ(line, ok) << command;
    }
    const std::string blocks[] = {filled(4000, 7), filled(3000, 8), filled(2500, 9)};
    auto write = [&](const std::string& data) {
        auto w = client::writechannel(l, 1, bytesof(data), false);
        return w && w->ack == 0x00 && w->status == 0x00;
    };
    ASSERT_EQ(client::openchannel(l, 1, client::typed("saved"), false), client::opened_write);
    ASSERT_TRUE(write(blocks[0]));
    ASSERT_EQ(::kill(s.pid(), SIGUSR1), 0);
    ASSERT_TRUE(s.waitlog(changedto(2, 2, 2))) << s.log();
    ASSERT_TRUE(write(blocks[1]));
    client::bytes data;
    std::uint8_t opened = 0;
    ASSERT_EQ(client::load(session, client::typed("part2"), data, opened), client::outcome::ok);
    EXPECT_TRUE(std::string(data.begin(), data.end()) == parts[1]) << "the next open goes to the new disk";
    ASSERT_TRUE(write(blocks[2]));
    ASSERT_EQ(client::closechannel(l, 1, false), 0x00);

    auto disk1 = d64::unpack(s.workpath("game/disk1.d64"));
    EXPECT_TRUE(disk1["saved.prg"] == blocks[0] + blocks[1] + blocks[2]) << disk1["saved.prg"].size();
    EXPECT_TRUE(disk1["part1.prg"] == parts[0]);
    EXPECT_EQ(d64::unpack(s.workpath("game/disk2.d64")).count("saved.prg"), 0u);
    for (const char* image : {"game/disk1.d64", "game/disk2.d64"})
        EXPECT_EQ(d64::joined(d64::check(d64::readfile(s.workpath(image)))), "") << image;
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
