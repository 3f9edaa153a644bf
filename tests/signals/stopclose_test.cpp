// An orderly stop closes every open file as a CLOSE would before the program ends: a SAVE into
// a disk image and a relative file made there with ",L,", both open when the signal comes, end
// closed and holding every answered block and record, the image strictly sound; a SAVE into a
// host file keeps its bytes. The log tells each close and still ends with "Terminated.", exit
// status 0. Over both cables and the serial line, whose idle wait has no time slice (the stop
// must wake it), each with another shutdown signal (they share one handler).
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/requests.h"
#include "client/transfers.h"
#include "tests/e2e/harness.h"
#include "tests/support/d64check.h"

namespace {

using namespace std::string_literals;

client::bytes bytesof(const std::string& s) { return {s.begin(), s.end()}; }

std::string filled(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
    return d;
}

std::string padded(const std::string& t, std::size_t length) { return t + std::string(length - t.size(), '\0'); }

TEST(StopClosesOpenFiles, ASaveAndARelativeFileInAnImageEndClosed)
{
    const std::vector<std::pair<e2e::target, int>> runs = {
        {e2e::serialtarget(), SIGTERM}, {e2e::clockedtarget("fenneld-wa-lib", 'A'), SIGINT}, {e2e::nibbletarget(), SIGHUP}};
    const std::size_t length = 50;
    const std::string first = filled(300, 1), second = filled(200, 2), host = "HOST BYTES";
    for (const auto& [target, sig] : runs) {
        SCOPED_TRACE(target.name + ", signal " + std::to_string(sig));
        e2e::server s(target);
        const auto image = s.workpath("disk.d64");
        ASSERT_TRUE(d64::make(image, {}));
        ASSERT_TRUE(s.start()) << s.errors();
        client::link& l = s.link();
        auto write = [&](int channel, const std::string& data) {
            auto w = client::writechannel(l, channel, bytesof(data), false);
            return w && w->ack == 0x00 && w->status == 0x00;
        };
        auto position = [&](unsigned record) {
            return client::openchannel(l, 15, bytesof(""), false) == 0x02 &&
                   write(15, "P"s + '\x62' + static_cast<char>(record) + '\0' + '\x01');
        };
        ASSERT_EQ(client::openchannel(l, 1, bytesof("/DISK/:SAVED"), false), client::opened_write);
        ASSERT_TRUE(write(1, first));
        ASSERT_TRUE(write(1, second));
        ASSERT_EQ(client::openchannel(l, 2, bytesof("/DISK/:BOOK,L,"s + static_cast<char>(length)), false),
                  client::opened_write);
        ASSERT_TRUE(position(1));
        ASSERT_TRUE(write(2, "ONE"));
        ASSERT_TRUE(position(20)); // past the first sector: an extension
        ASSERT_TRUE(write(2, "TWENTY"));
        ASSERT_EQ(client::openchannel(l, 3, bytesof("HOSTSAVE,P,W"), false), client::opened_write);
        ASSERT_TRUE(write(3, host));

        EXPECT_EQ(s.stop(sig, 10000), 0);
        auto lines = s.loglines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Terminated.");
        for (int channel : {1, 2, 3})
            EXPECT_EQ(s.count("Close [" + std::to_string(channel) + "] at the stop\n"), 1) << s.log();

        const d64::image d = d64::readfile(image);
        EXPECT_EQ(d64::joined(d64::check(d)), "");
        auto entries = d64::entries(d);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "SAVED");
        EXPECT_EQ(entries[0].type, 0x82) << "the SAVE closed";
        EXPECT_TRUE(d64::chaindata(d, entries[0]) == first + second);
        EXPECT_EQ(entries[1].name, "BOOK");
        EXPECT_EQ(entries[1].type, 0x84);
        const std::string records = d64::chaindata(d, entries[1]);
        ASSERT_GE(records.size(), 20 * length);
        EXPECT_EQ(records.substr(0, length), padded("ONE", length));
        EXPECT_EQ(records.substr(19 * length, length), padded("TWENTY", length));
        auto unpacked = d64::unpack(image);
        EXPECT_TRUE(unpacked["saved.prg"] == first + second) << "cbmconvert";
        EXPECT_EQ(e2e::fs::file_size(s.workpath("hostsave,prg")), host.size());
    }
}

} // namespace
