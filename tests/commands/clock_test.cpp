// The drive's clock (T-R, T-W) against the host clock, the time stamps a SAVE, an '@' SAVE and a
// copy write into an image's entries (read back by the tests' own image reader), and the dated
// listing "$=T" of a host folder and of an image.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "drive/dirops.h"
#include "server/fenneld.h"
#include "state/channels.h"
#include "state/status.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const char* const ok = "00, OK,000,000,000\r";
const char* const syntax30 = "30, SYNTAX ERROR,000,000,000\r";

std::tm localof(std::time_t t)
{
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

std::time_t localtime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The four forms as the drives document them, written here from that description.
std::string form(char letter, std::time_t when)
{
    static const char* const ascii[] = {"SUN.", "MON.", "TUES", "WED.", "THUR", "FRI.", "SAT."};
    static const char* const iso[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    const std::tm t = localof(when);
    const int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12, pm = t.tm_hour >= 12;
    char text[64];
    switch (letter) {
    case 'A':
        std::snprintf(text, sizeof text, "%s %02d/%02d/%02d %02d:%02d:%02d %s\r", ascii[t.tm_wday], t.tm_mon + 1,
                      t.tm_mday, t.tm_year % 100, hour, t.tm_min, t.tm_sec, pm ? "PM" : "AM");
        return text;
    case 'I':
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d %s\r", t.tm_year + 1900, t.tm_mon + 1,
                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, iso[t.tm_wday]);
        return text;
    default: {
        const int fields[] = {t.tm_wday, letter == 'D' ? t.tm_year : t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                              hour, t.tm_min, t.tm_sec, pm};
        std::string out;
        for (int f : fields)
            out += static_cast<char>(letter == 'D' ? f : (f / 10) * 16 + f % 10);
        return out + "\r";
    }
    }
}

class DriveClock : public HostTree {
protected:
    void TearDown() override
    {
        sethostclock();
        HostTree::TearDown();
    }

public:
    // A command as channel 15 takes it, by its length; what channel 15 delivers next.
    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        commandchannel(text, command.size());
        return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]};
    }

    // The drive's clock back on the host's (to the second).
    void sethostclock() { ASSERT_EQ(run("T-WI" + form('I', std::time(nullptr))), ok); }

    // True when the answer is the form of one second from first to last.
    static bool oneof(const std::string& answer, char letter, std::time_t first, std::time_t last)
    {
        for (std::time_t t = first; t <= last; ++t)
            if (answer == form(letter, t))
                return true;
        return false;
    }

    // A SAVE of the bytes into the current directory (an image entered), '@' for replace.
    static void save(const char* name, const std::string& bytes, bool replace)
    {
        filespec spec{};
        std::strcpy(reinterpret_cast<char*>(spec.name), name);
        std::strcpy(reinterpret_cast<char*>(spec.type), "PRG");
        spec.mode = 'W';
        char path[hostpathsize];
        currentpath(path);
        ASSERT_EQ(opsfor(path).open(1, path, spec, replace).status, openreply::created) << name;
        ASSERT_TRUE(channelmode[1]->write(1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        channelmode[1]->close(1);
    }

    // The "$" listing of the name, as its lines' texts after the header ("" for a refusal).
    std::vector<std::string> lines(const std::string& name, unsigned char& status)
    {
        unsigned char text[256] = {};
        std::memcpy(text, name.data(), name.size());
        status = makelisting(0, text).status;
        std::string all(reinterpret_cast<const char*>(buffer[0].data()), buffbytes[0]);
        std::vector<std::string> out;
        // A BASIC program: the header line, then link, line number and text up to 0x00 per line.
        for (std::size_t at = 32; at + 4 < all.size();) {
            std::size_t end = all.find('\0', at + 4);
            if (end == std::string::npos)
                break;
            out.push_back(all.substr(at, end + 1 - at));
            at = end + 1;
        }
        return out;
    }
};

TEST_F(DriveClock, ReadFormsAgreeWithTheHostClock)
{
    for (char letter : {'A', 'I', 'D', 'B'}) {
        SCOPED_TRACE(letter);
        const std::time_t before = std::time(nullptr);
        const std::string answer = run("T-R"s + letter);
        const std::time_t after = std::time(nullptr);
        EXPECT_TRUE(oneof(answer, letter, before, after)) << answer;
        EXPECT_EQ(answer.size(), letter == 'A' ? 26u : letter == 'I' ? 24u : 9u);
    }
    // A letter of no form, or none.
    for (const char* command : {"T-RX", "T-R"})
        EXPECT_EQ(run(command), syntax30) << command;
    EXPECT_EQ(run("T-Q"), "31, UNKNOWN COMMAND,000,000,000\r");
}

TEST_F(DriveClock, WriteSetsTheDrivesClockInEveryForm)
{
    struct row {
        std::string command;
        std::time_t set; // the time the clock shows after it; -1: refused, the clock unchanged
    };
    const row rows[] = {
        // A time that is no date, or not in the form, is refused.
        {"T-WASUN. 13/20/08 01:23:45 PM\r", -1},
        {"T-WASUN. 01/20/08 00:23:45 PM\r", -1},  // no hour 0 on a 12-hour clock
        {"T-WASUN. 01/20/08 01:23:45 XM\r", -1},
        {"T-WI2008-02-30T10:00:00 SAT\r", -1},    // no 30th of February
        {"T-WI2008-01-20 13:23:45 SUN\r", -1},
        {"T-WD\x00\x6C\x01\x14\x01\x17\x3C\x01\r"s, -1}, // second 60
        {"T-WB\x00\x08\x01\x1A\x01\x23\x45\x01\r"s, -1}, // 0x1A is no BCD
        {"T-WX2008-01-20T13:23:45 SUN\r", -1},
        // Every form; the day of the week given counts for nothing, the date tells it.
        {"T-WASUN. 01/20/08 01:23:45 PM\r", localtime(2008, 1, 20, 13, 23, 45)},
        {"T-WAMON. 12/31/99 12:05:00 AM\r", localtime(1999, 12, 31, 0, 5, 0)},
        {"T-WATUES 07/04/79 12:59:59 PM\r", localtime(2079, 7, 4, 12, 59, 59)},
        {"T-WI2030-06-15T23:59:30 MON\r", localtime(2030, 6, 15, 23, 59, 30)},
        {"T-WD\x00\x6C\x01\x14\x01\x17\x2D\x01\r"s, localtime(2008, 1, 20, 13, 23, 45)},
        {"T-WD\x03\x08\x0B\x02\x0C\x00\x00\x00\r"s, localtime(2008, 11, 2, 0, 0, 0)}, // a D year below 80
        {"T-WB\x00\x08\x01\x20\x12\x00\x00\x00\r"s, localtime(2008, 1, 20, 0, 0, 0)},
        {"T-WB\x05\x94\x03\x17\x11\x30\x15\x01\r"s, localtime(1994, 3, 17, 23, 30, 15)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        sethostclock();
        const std::time_t before = std::time(nullptr);
        EXPECT_EQ(run(r.command), r.set < 0 ? syntax30 : ok);
        const std::string answer = run("T-RI");
        const std::time_t elapsed = std::time(nullptr) - before;
        if (r.set < 0)
            EXPECT_TRUE(oneof(answer, 'I', before - 1, before + elapsed)) << answer;
        else
            EXPECT_TRUE(oneof(answer, 'I', r.set, r.set + elapsed)) << answer << " wanted " << form('I', r.set);
    }
    // 1979 stands for itself in the I form, as a D year of 79 + 100 does.
    EXPECT_EQ(run("T-WI1979-07-04T12:59:59 WED\r"), ok);
    EXPECT_EQ(run("T-RD").substr(1, 1), "\x4F");
}

// Each way a file is made in an image stamps its entry with the drive's clock: the host's
// time, or the time T-W gave.
TEST_F(DriveClock, FilesMadeInAnImageCarryTheDrivesTime)
{
    ASSERT_TRUE(d64::make("disk.d64", {{"old", "PRG", "OLD"}, {"other", "SEQ", "X"}}));
    ASSERT_EQ(run("CD:DISK"), ok);
    auto stampof = [](const std::string& name) {
        for (const auto& e : d64::entries(d64::readfile("disk.d64")))
            if (e.name == name)
                return e.stamp;
        return std::array<int, 5>{-1};
    };
    auto minuteof = [](std::time_t t) {
        std::tm l = localof(t);
        return std::array<int, 5>{l.tm_year % 100, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min};
    };
    struct row {
        const char* name;
        void (*make)(DriveClock& test);
    };
    const row rows[] = {
        {"NEW", [](DriveClock&) { save("NEW", "SAVED", false); }},
        {"OLD", [](DriveClock&) { save("OLD", "REPLACED", true); }},
        {"BOTH", [](DriveClock& test) { EXPECT_EQ(test.run("C:BOTH=OLD,OTHER"), ok); }},
    };
    EXPECT_EQ(stampof("OLD"), (std::array<int, 5>{})) << "cc1541 stamps nothing";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::time_t before = std::time(nullptr);
        r.make(*this);
        const std::time_t after = std::time(nullptr);
        const auto stamp = stampof(r.name);
        EXPECT_TRUE(stamp == minuteof(before) || stamp == minuteof(after))
            << stamp[0] << " " << stamp[1] << " " << stamp[2] << " " << stamp[3] << " " << stamp[4];
    }
    EXPECT_EQ(run("T-WASUN. 01/20/08 01:23:00 PM\r"), ok);
    save("SET", "X", false);
    EXPECT_EQ(stampof("SET"), (std::array<int, 5>{8, 1, 20, 13, 23}));

    const d64::image after = d64::readfile("disk.d64");
    EXPECT_EQ(d64::joined(d64::check(after)), "");
    auto unpacked = d64::unpack("disk.d64");
    EXPECT_EQ(unpacked["new.prg"], "SAVED");
    EXPECT_EQ(unpacked["old.prg"], "REPLACED");
    EXPECT_EQ(unpacked["both.prg"], "REPLACEDX");
    EXPECT_EQ(run("CD_"), ok);
}

// "$=T" lists each entry with its date after the type: a host file's modification time, an
// image entry's stamp, nothing for an entry without one. Lines are 64 bytes.
TEST_F(DriveClock, DatedListings)
{
    std::ofstream("first.prg") << "1";
    std::ofstream("second.seq") << std::string(300, 'x');
    const std::time_t first = localtime(2008, 1, 20, 13, 23, 45), second = localtime(1999, 12, 31, 0, 5, 30);
    fs::last_write_time("first.prg", fs::file_time_type::clock::now() +
                                         std::chrono::seconds(first - std::time(nullptr)));
    fs::last_write_time("second.seq", fs::file_time_type::clock::now() +
                                          std::chrono::seconds(second - std::time(nullptr)));
    unsigned char status = 0xFF;
    const std::string firstline = "\x01\x01\x01\x00   \"FIRST\"            PRG   01/20/08   01.23 PM            \x00"s;
    const std::string secondline = "\x01\x01\x02\x00   \"SECOND\"           SEQ   12/31/99   12.05 AM            \x00"s;
    auto listed = lines("$=T", status);
    EXPECT_EQ(status, 0x00);
    ASSERT_EQ(listed.size(), 4u); // "..", the two files, the closing line
    // ".." as the host keeps its time.
    struct stat parent{};
    ASSERT_EQ(::stat("..", &parent), 0);
    const std::tm p = localof(parent.st_mtime);
    char date[64];
    std::snprintf(date, sizeof date, "  %02d/%02d/%02d   %02d.%02d %s", p.tm_mon + 1, p.tm_mday, p.tm_year % 100,
                  p.tm_hour % 12 == 0 ? 12 : p.tm_hour % 12, p.tm_min, p.tm_hour < 12 ? "AM" : "PM");
    EXPECT_EQ(listed[0], "\x01\x01\x00\x00   \"..\"               DIR "s + date + std::string(12, ' ') + '\0');
    EXPECT_EQ(listed[1], firstline);
    EXPECT_EQ(listed[2], secondline);
    EXPECT_EQ(listed[3].substr(4, 12), "BLOCKS USED.");
    // A pattern after it, with a type, or with the long form asked by name.
    for (const char* name : {"$=T:S*", "$=T:*=S", "$=T:SEC*=L"}) {
        listed = lines(name, status);
        ASSERT_EQ(listed.size(), 2u) << name;
        EXPECT_EQ(listed[0], secondline) << name;
    }
    // A type of three letters is still a type.
    std::ofstream("third.txt") << "t";
    listed = lines("$=TXT", status);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "\x01\x01\x01\x00   \"THIRD\"            TXT  \x00"s);

    // An image: cc1541's entries have no stamp, a SAVE's the one T-W set.
    ASSERT_TRUE(d64::make("disk.d64", {{"plain", "PRG", "P"}}));
    ASSERT_EQ(run("CD:DISK"), ok);
    EXPECT_EQ(run("T-WI2027-11-05T17:08:00 FRI\r"), ok);
    save("SAVED", "S", false);
    listed = lines("$=T", status);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "\x01\x01\x01\x00   \"PLAIN\"            PRG"s + std::string(34, ' ') + '\0');
    EXPECT_EQ(listed[1], "\x01\x01\x01\x00   \"SAVED\"            PRG   11/05/27   05.08 PM            \x00"s);
    EXPECT_EQ(listed[2].substr(4, 12), "BLOCKS FREE.");
    EXPECT_EQ(run("CD_"), ok);
}

// The date bounds of a dated listing: ">date" keeps the entries after it, "<date" those before,
// both strictly and to the minute shown; with both, a range. An entry without a date passes no
// bound; a pattern and a type still apply. A date not in the form answers 30.
TEST_F(DriveClock, DateBoundsKeepTheEntriesBetween)
{
    // An image: cc1541's PLAIN without a stamp, the others stamped here (year 80 is 1980, 79 is 2079).
    ASSERT_TRUE(d64::make("disk.d64", {{"plain", "PRG", "P"}, {"old", "PRG", "O"}, {"mid", "SEQ", "M"},
                                       {"late", "PRG", "L"}}));
    d64::image disk = d64::readfile("disk.d64");
    ASSERT_TRUE(d64::setstamp(disk, "OLD", {80, 1, 1, 0, 0}));
    ASSERT_TRUE(d64::setstamp(disk, "MID", {8, 1, 20, 13, 23}));
    ASSERT_TRUE(d64::setstamp(disk, "LATE", {79, 12, 31, 23, 59}));
    d64::writefile("disk.d64", disk);
    // A folder whose files, and whose parent (its ".."), have the times set here.
    fs::create_directory("sub");
    const std::pair<const char*, std::time_t> times[] = {
        {"sub/a.prg", localtime(2008, 1, 20, 13, 23, 45)}, {"sub/b.prg", localtime(2008, 1, 20, 13, 24, 10)},
        {"sub/c.seq", localtime(1999, 12, 31, 23, 59, 0)}, {"sub/d.prg", localtime(2024, 2, 29, 0, 0, 30)},
        {".", localtime(2005, 6, 15, 10, 0, 0)},
    };
    for (const auto& [name, when] : times) {
        if (name[0] != '.')
            std::ofstream(name) << "x";
        const timespec both[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name, both, 0), 0) << name;
    }

    struct row {
        const char* name;
        std::vector<std::string> kept;
    };
    const row folder[] = {
        {"$=T>01/20/08 01:23 PM", {"B", "D"}}, // A's minute is the bound's: not after it
        {"$=T<01/20/08 01:23 PM", {"..", "C"}}, // in the host's order, by name
        {"$=T>12/31/99 11:58 PM<01/20/08 01:24 PM", {"..", "A", "C"}},
        {"$=T<01/20/08 01:24 PM>12/31/99 11:58 PM", {"..", "A", "C"}},
        {"$=T>01/20/08 12:59 PM<01/20/08 01.24 PM", {"A"}},  // 12 PM is noon
        {"$=T<02/29/24 12:01 AM>02/28/24 11.59 PM", {"D"}},  // 12 AM is midnight; 2024 has a 29 February
        {"$=T>01/20/08 01:24 PM<01/20/08 01:23 PM", {}},
        {"$=T:*=L>01/01/00 12:00 AM", {"..", "A", "B", "D"}}, // 00 is 2000
        {"$=T:?=P>01/01/00 12:00 AM", {"A", "B", "D"}},
        {"$=T:B*<01/20/08 01:24 PM", {}},
    };
    const row image[] = {
        {"$=T>01/20/08 01:22 PM", {"MID", "LATE"}},
        {"$=T<01/20/08 01:23 PM", {"OLD"}},
        {"$=T>01/01/80 12:00 AM<12/31/79 11:59 PM", {"MID"}},
        {"$=T:*=P>01/01/80 12:00 AM", {"LATE"}},
    };
    auto check = [this](const row& r) {
        unsigned char status = 0xFF;
        const auto listed = lines(r.name, status);
        EXPECT_EQ(status, 0x00) << r.name;
        std::vector<std::string> names;
        for (std::size_t i = 0; i + 1 < listed.size(); ++i) { // the last line is the closing one
            const std::size_t open = listed[i].find('"');
            names.push_back(listed[i].substr(open + 1, listed[i].find('"', open + 1) - open - 1));
        }
        EXPECT_EQ(names, r.kept) << r.name;
    };
    ASSERT_EQ(run("CD:SUB"), ok);
    for (const auto& r : folder)
        check(r);
    ASSERT_EQ(run("CD_"), ok);
    ASSERT_EQ(run("CD:DISK"), ok);
    for (const auto& r : image)
        check(r);
    ASSERT_EQ(run("CD_"), ok);

    for (const char* name : {
             "$=T>01/20/08 01:23",             // no AM or PM
             "$=T>01/20/08 01:23 XM",
             "$=T>1/20/08 01:23 PM",           // two digits each
             "$=T>01/20/2008 01:23 PM",
             "$=T>01/20/08 01-23 PM",
             "$=T>01/20/08 13:23 PM",          // no hour 13 on a 12-hour clock, nor 0
             "$=T<01/20/08 00:23 AM",
             "$=T<02/29/23 01:00 AM",          // no 29 February in 2023
             "$=T<13/01/08 01:00 AM",
             "$=T>01/20/08 01:23 PM ",         // nothing after the date
             "$=T>01/20/08 01:23 PM>01/21/08 01:23 PM", // a bound once
             "$=T<01/01/08",
             "$=T>",
         }) {
        unsigned char status = 0;
        lines(name, status);
        EXPECT_EQ(status, openreply::failed) << name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]), syntax30) << name;
    }
}

} // namespace
