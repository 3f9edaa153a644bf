// The 32-byte directory entries built from real host entries.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "drive/host/dirwalk.h"

namespace {

std::string hex(const unsigned char* record)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < recordsize; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", record[i]);
        text += byte;
    }
    return text;
}

std::string zeros(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += " 00";
    return text;
}

void settz(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

std::time_t localtimeof(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class DirEntry : public ::testing::Test {
protected:
    char top[64] = "/tmp/fenneld-direntry-XXXXXX";
    std::string dir; // the directory whose entries are encoded
    std::time_t when{};

    void SetUp() override
    {
        settz("UTC");
        when = localtimeof(2024, 3, 15, 13, 45, 30);
        ASSERT_TRUE(mkdtemp(top));
        dir = std::string(top) + "/d/";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(top);
    }

    void makefile(const std::string& name, off_t size, mode_t mode)
    {
        std::string path = dir + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(ftruncate(fd, size), 0) << path;
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    void makedir(const std::string& name)
    {
        std::string path = dir + name;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // Set every entry's time last: adding entries changes the directories' own times.
    void settimes(std::initializer_list<std::string> names)
    {
        struct timespec times[2] = {{when, 0}, {when, 0}};
        for (const auto& name : names)
            ASSERT_EQ(utimensat(AT_FDCWD, (dir + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    // The records of the directory's entries, by host name, as the shared walk builds them.
    std::map<std::string, std::string> records()
    {
        std::map<std::string, std::string> found;
        EXPECT_TRUE(walkdir(dir.c_str(), [&](walkentry& entry) {
            EXPECT_TRUE(entrystatus(entry)) << entry.hostname;
            found[entry.hostname] = hex(entry.record);
            return false;
        }));
        return found;
    }
};

TEST_F(DirEntry, RecordsOfHostEntries)
{
    makefile("game.prg", 1000, 0644);
    makefile("readonly.prg", 1000, 0444);
    makefile(".profile", 300, 0644);
    makefile("archive.tar.gz", 70000, 0644);
    makedir("my,dir");
    makedir("Docs");
    makedir("my.dir");
    ASSERT_EQ(mkfifo((dir + "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("target12.txt", (dir + "link.txt").c_str()), 0);
    makefile("averyveryverylongname", 1, 0644);
    makefile("averyveryverylongname.txt", 2, 0644);
    makefile("plain", 3, 0755);
    makefile("what?.txt", 4, 0600);
    makefile("a b.x y", 5, 0644);
    makefile("a:b=c*d.e,f", 6, 0644);
    makefile("x.:=*", 7, 0644);
    settimes({"game.prg", "readonly.prg", ".profile", "archive.tar.gz", "my,dir", "Docs", "my.dir", "fifo",
              "link.txt", "averyveryverylongname", "averyveryverylongname.txt", "plain", "what?.txt",
              "a b.x y", "a:b=c*d.e,f", "x.:=*", ".", ".."});

    const std::string date = " 1E ED 6C AF";
    const std::map<std::string, std::string> expected = {
        {"game.prg", "47 41 4D 45 00 50 52 47 00 00 00 00 00 00 00 00 E8 03 00 00 00 00 00 00 F1 50 52 47" + date},
        {"readonly.prg", "52 45 41 44 4F 4E 4C 59 00 50 52 47 00 00 00 00 E8 03 00 00 00 00 00 00 E1 50 52 47" + date},
        {".profile", "2E 50 52 4F 46 49 4C 45 00 00 00 00 00 00 00 00 2C 01 00 00 80 00 00 00 F1 00 00 00" + date},
        {"archive.tar.gz", "41 52 43 48 49 56 45 2E 54 41 52 00 47 5A 00 00 70 11 01 00 00 00 00 00 F1 47 5A 00" + date},
        {"my,dir", "4D 59 00 44 49 52 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FB 44 49 52" + date},
        {"Docs", "C4 4F 43 53 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FB 44 49 52" + date},
        {".", "2E" + zeros(19) + " 80 00 00 00 FB 44 49 52" + date},
        {"..", "2E 2E" + zeros(22) + " FB 44 49 52" + date},
        {"fifo", "46 49 46 4F" + zeros(20) + " 80 44 45 4C" + date},
        {"link.txt", "4C 49 4E 4B 00 54 58 54 00 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 FC 4C 4E 4B" + date},
        // A directory is not cut at a '.'.
        {"my.dir", "4D 59 2E 44 49 52" + zeros(18) + " FB 44 49 52" + date},
        // Sixteen characters and no terminator; the extension past them still gives the type.
        {"averyveryverylongname",
         "41 56 45 52 59 56 45 52 59 56 45 52 59 4C 4F 4E 01 00 00 00 00 00 00 00 F1 00 00 00" + date},
        {"averyveryverylongname.txt",
         "41 56 45 52 59 56 45 52 59 56 45 52 59 4C 4F 4E 02 00 00 00 00 00 00 00 F1 54 58 54" + date},
        {"plain", "50 4C 41 49 4E" + zeros(11) + " 03 00 00 00 00 00 00 00 F9 00 00 00" + date},
        {"what?.txt", "57 48 41 54 A4 00 54 58 54" + zeros(7) + " 04 00 00 00 00 00 00 00 F1 54 58 54" + date},
        {"a b.x y", "41 20 42 00 58 20 59" + zeros(9) + " 05 00 00 00 00 00 00 00 F1 58 A4 59" + date},
        // Reserved characters in the name and in the type; the last of '.' and ',' starts the type.
        {"a:b=c*d.e,f", "41 A4 42 A4 43 A4 44 2E 45 00 46" + zeros(5) + " 06 00 00 00 00 00 00 00 F1 46 00 00" + date},
        {"x.:=*", "58 00 A4 A4 A4" + zeros(11) + " 07 00 00 00 00 00 00 00 F1 A4 A4 A4" + date},
    };
    auto found = records();
    for (const auto& [name, record] : expected) {
        ASSERT_TRUE(found.count(name)) << name;
        EXPECT_EQ(found[name], record) << name;
    }
}

TEST_F(DirEntry, SizeKeepsLow32Bits)
{
    std::string path = dir + "huge";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    int sized = ftruncate(fd, off_t{5} << 30);
    close(fd);
    if (sized != 0)
        GTEST_SKIP() << "no sparse file of 5 GiB here";
    struct stat status{};
    ASSERT_EQ(lstat(path.c_str(), &status), 0);
    unsigned char record[32];
    createdirentry("huge", status, record);
    EXPECT_EQ(hex(record).substr(16 * 3, 11), "00 00 00 40");
}

// Year, month, hour, day, minute and second from a record's date field.
struct datefields {
    int year, month, hour, day, minute, second;
};

datefields decode(const unsigned char* record)
{
    const unsigned char* d = record + 28;
    return {d[2] & 0x3F, 4 * (d[0] >> 6) + (d[1] >> 6), 8 * (d[2] >> 6) + (d[3] >> 5),
            d[3] & 0x1F, d[1] & 0x3F, d[0] & 0x3F};
}

TEST(DirEntryDate, YearsAndFields)
{
    settz("UTC");
    struct row {
        int year, month, day, hour, minute, second, yearfield;
    };
    const row rows[] = {
        {1979, 12, 31, 23, 59, 58, 63}, {1970, 1, 1, 0, 0, 0, 54},     {1980, 1, 1, 0, 0, 0, 0},
        {2043, 6, 30, 12, 30, 1, 63},   {2044, 7, 4, 16, 8, 9, 0},     {2080, 2, 29, 1, 2, 3, 0},
        {2100, 11, 5, 22, 44, 33, 20},  {2024, 3, 15, 13, 45, 30, 44},
    };
    for (const auto& r : rows) {
        struct stat status{};
        status.st_mode = S_IFREG | 0644;
        status.st_mtime = localtimeof(r.year, r.month, r.day, r.hour, r.minute, r.second);
        unsigned char record[32];
        createdirentry("x", status, record);
        datefields got = decode(record);
        EXPECT_EQ(got.year, r.yearfield) << r.year;
        EXPECT_EQ(got.month, r.month) << r.year;
        EXPECT_EQ(got.day, r.day) << r.year;
        EXPECT_EQ(got.hour, r.hour) << r.year;
        EXPECT_EQ(got.minute, r.minute) << r.year;
        EXPECT_EQ(got.second, r.second) << r.year;
    }
}

TEST(DirEntryDate, LeapSecondIsSecondZero)
{
    settz("right/UTC");
    std::time_t leap = localtimeof(2016, 12, 31, 23, 59, 59) + 1;
    struct tm check{};
    if (!localtime_r(&leap, &check) || check.tm_sec != 60) {
        settz("UTC");
        GTEST_SKIP() << "no time zone with leap seconds here";
    }
    struct stat status{};
    status.st_mode = S_IFREG | 0644;
    status.st_mtime = leap;
    unsigned char record[32];
    createdirentry("x", status, record);
    settz("UTC");
    datefields got = decode(record);
    EXPECT_EQ(got.second, 0);
    EXPECT_EQ(got.minute, 59);
    EXPECT_EQ(got.hour, 23);
    EXPECT_EQ(got.month, 12);
}

TEST(DirEntryDate, UnconvertibleTimeGivesZeroDate)
{
    settz("UTC");
    struct stat status{};
    status.st_mode = S_IFREG | 0644;
    status.st_size = 9;
    status.st_mtime = std::numeric_limits<std::time_t>::max(); // its year does not fit in an int
    struct tm check{};
    ASSERT_EQ(localtime_r(&status.st_mtime, &check), nullptr);
    unsigned char record[32];
    std::memset(record, 0x55, sizeof record);
    createdirentry("x.prg", status, record);
    EXPECT_EQ(hex(record), "58 00 50 52 47" + zeros(11) + " 09 00 00 00 00 00 00 00 F1 50 52 47 00 00 00 00");
}

} // namespace
