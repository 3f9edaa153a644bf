// The drive's clock end to end over the real programs: T-RI against the host clock, T-W, a SAVE
// into a cc1541 image stamped with the time set (read back by the tests' own image reader, the
// file by cbmconvert), and the "$=T" listing that shows it, whole and with a date bound.
#include <ctime>
#include <filesystem>
#include <string>

#include "client/listing.h"
#include "tests/e2e-requests/suite.h"
#include "tests/support/d64check.h"

namespace e2erequests {

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ClockE2E); // the nibble and serial suites leave it out

std::string ClockE2E::command(std::string_view text)
{
    client::session session{s.link(), false};
    client::bytes reply;
    EXPECT_EQ(client::writecommand(session, bytes(text.begin(), text.end()), reply), client::outcome::ok) << text;
    return e2erequests::text(reply);
}

namespace {

const std::string ok = "00, OK,000,000,000\r";

// The I form of the host's local time at t, as the drives document it.
std::string isoform(std::time_t t)
{
    static const char* const days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    std::tm l{};
    localtime_r(&t, &l);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d %s\r", l.tm_year + 1900, l.tm_mon + 1, l.tm_mday,
                  l.tm_hour, l.tm_min, l.tm_sec, days[l.tm_wday]);
    return text;
}

} // namespace

TEST_P(ClockE2E, TheTimeSetIsReadStampedAndListed)
{
    ASSERT_EQ(open(15, "", false), 0x02);
    const std::time_t before = std::time(nullptr);
    const std::string answer = command("T-RI");
    const std::time_t after = std::time(nullptr);
    bool agrees = false;
    for (std::time_t t = before; t <= after; ++t)
        agrees = agrees || answer == isoform(t);
    EXPECT_TRUE(agrees) << answer << " wanted " << isoform(before);
    EXPECT_EQ(command("T-WASUN. 01/20/08 01:23:10 PM\r"), ok);

    const std::filesystem::path image = s.workpath("disk.d64");
    ASSERT_TRUE(d64::make(image, {{"old", "PRG", "OLD"}}));
    ASSERT_EQ(open(15, "CD:DISK", false), 0x02);
    ASSERT_EQ(open(1, "NEW", true), 0x04);
    auto w = write(1, "SAVED", true);
    ASSERT_TRUE(w && w->ack == 0x00 && w->status == 0x00);
    ASSERT_TRUE(close(1, true));

    const auto entries = d64::entries(d64::readfile(image));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].name, "NEW");
    EXPECT_EQ(entries[1].stamp, (std::array<int, 5>{8, 1, 20, 13, 23}));
    EXPECT_EQ(d64::unpack(image)["new.prg"], "SAVED");

    ASSERT_EQ(open(0, "$=T", true), 0x00);
    const std::string listing = readall(0, 254, true);
    EXPECT_NE(listing.find("\"OLD\"" + std::string(14, ' ') + "PRG" + std::string(34, ' ') + '\0'), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"NEW\"" + std::string(14, ' ') + "PRG   01/20/08   01.23 PM" + std::string(12, ' ') + '\0'),
              std::string::npos) << listing;
    // One whole BASIC program, as the client's own decoder reads it, and the line LIST prints.
    std::string error;
    const auto program = client::decodebasic(
        std::span(reinterpret_cast<const std::uint8_t*>(listing.data()), listing.size()), client::charset::uppercase, &error);
    ASSERT_TRUE(program) << error;
    ASSERT_EQ(program->lines.size(), 4u);
    EXPECT_EQ(client::listline(program->lines[2]), "1    \"NEW\"" + std::string(14, ' ') + "PRG   01/20/08   01.23 PM" +
                                                       std::string(12, ' '));

    // A date bound: only NEW is after it; OLD, which cc1541 made without a stamp, has no date to pass it.
    ASSERT_EQ(open(0, "$=T>01/20/08 01:22 PM", true), 0x00);
    const std::string bounded = readall(0, 254, true);
    EXPECT_NE(bounded.find("\"NEW\""), std::string::npos) << bounded;
    EXPECT_EQ(bounded.find("\"OLD\""), std::string::npos) << bounded;
}

} // namespace e2erequests
