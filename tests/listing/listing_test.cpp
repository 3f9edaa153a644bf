// "$" listings built into a channel buffer over a host tree: the bytes, the status byte, the
// status line, the log, and the listing as LIST shows it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/listing.h"
#include "drive/channelkinds.h"
#include "drive/dirops.h"
#include "drive/drive.h"
#include "link/memlink.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "state/log.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;
using bytes = std::vector<std::uint8_t>;

const char* const ok = "00, OK,000,000,000\r";
const char* const notfound = "62, FILE NOT FOUND,000,000,000\r";

bytes of(std::string_view text) { return {text.begin(), text.end()}; }
std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

// The fixed records, spelled out.
const std::string header = "\x01\x04\x01\x01\x01\x00\x12\"                \" WIN32\x00"s;
std::string blocksused(unsigned total)
{
    return "\x01\x01"s + static_cast<char>(total & 0xFF) + static_cast<char>(total >> 8) +
           "BLOCKS USED.             \x00\x00\x00"s;
}

struct result {
    int status;
    std::string unopened; // the directory that could not be opened, for the server's log line
    bytes listing; // the channel's buffer up to its fill count
    bytes sent;    // what went over the link
    std::string log;
};

class Listings : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        fs::create_directory("dir"); // its ".." is the tree's top, writable by its owner
        fs::current_path("dir");
        memlink::reset();
    }


    result list(int channel, const std::string& name)
    {
        unsigned char text[256] = {};
        std::memcpy(text, name.data(), name.size());
        seterror(62, 0);
        newlog();
        memlink::take();
        result r;
        openresult opened = makelisting(channel, text);
        r.status = opened.status;
        r.unopened = opened.unopened ? opened.unopened : "";
        r.listing.assign(buffer[channel].begin(), buffer[channel].begin() + buffbytes[channel]);
        r.sent = memlink::take();
        r.log = newlog();
        EXPECT_EQ(channelmode[channel], &listingchannel);
        EXPECT_EQ(buffp[channel], 0);
        return r;
    }
};

void makefile(const std::string& name, std::uint64_t size)
{
    std::ofstream(name).close();
    fs::resize_file(name, size); // sparse
}

// Entries whose raw records are compared byte for byte get a known mode and the modification
// time 2024-03-15 13:45:30 local, which a record stores as the date bytes below.
const std::string datebytes = "\x1E\xED\x6C\xAF"s;
void settime(const char* path)
{
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 3 - 1;
    local.tm_mday = 15;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    const struct timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW), 0) << path << ": " << std::strerror(errno);
}

// A raw listing's records, split into 32-byte strings after the lead byte.
std::vector<std::string> records(const bytes& raw)
{
    std::vector<std::string> all;
    for (std::size_t at = 1; at + 32 <= raw.size(); at += 32)
        all.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + 32));
    return all;
}

client::basicprogram decoded(const bytes& listing)
{
    std::string error;
    auto program = client::decodebasic(listing, client::charset::uppercase, &error);
    EXPECT_TRUE(program) << error;
    return program ? *program : client::basicprogram{};
}

// The one entry line of a listing narrowed to one file by its pattern.
std::string onlyline(const result& r)
{
    EXPECT_EQ(r.listing.size(), 96u);
    return r.listing.size() == 96 ? std::string(r.listing.begin() + 32, r.listing.begin() + 64) : "";
}

TEST_F(Listings, EmptyDirectoryListsOnlyItsParent)
{
    result r = list(0, "$");
    EXPECT_EQ(r.status, 0x00);
    const std::string parent = "\x01\x01\x00\x00   \"..\"               DIR  \x00"s;
    EXPECT_EQ(r.listing, of(header + parent + blocksused(0)));
    EXPECT_EQ(statusline(), ok);
    EXPECT_EQ(r.log, "Open [0]: \"$\": ");
    EXPECT_TRUE(r.sent.empty()) << "the open request sends the status byte";

    client::basicprogram program = decoded(r.listing);
    EXPECT_EQ(program.loadaddress, 0x0401);
    std::vector<std::string> lines;
    for (const auto& line : program.lines)
        lines.push_back(client::listline(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"1 {rvs on}\"                \" WIN32",
                                               "0    \"..\"               DIR  ", "0 BLOCKS USED.             "}));
}

TEST_F(Listings, EntryLineReadsAsList)
{
    makefile("game.prg", 1200);
    result r = list(0, "$:GAME");
    EXPECT_EQ(onlyline(r), "\x01\x01\x05\x00   \"GAME\"             PRG  \x00"s);
    client::basicprogram program = decoded(r.listing);
    ASSERT_EQ(program.lines.size(), 3u);
    EXPECT_EQ(client::listline(program.lines[1]), "5    \"GAME\"             PRG  ");
    EXPECT_EQ(program.lines[2].number, 5u);
    EXPECT_EQ(r.log, "Open [0]: \"$GAME\": ");
}

TEST_F(Listings, BlocksRoundUpAndStopAt65535)
{
    struct row {
        std::uint64_t size;
        unsigned blocks;
    };
    const row rows[] = {
        {0, 0}, {256, 1}, {257, 2}, {16776960, 65535}, {16776961, 65535}, {0xFFFFFFFFu, 65535},
        {0x100000100u, 1}, // the size field holds the low 32 bits of the host size
    };
    for (const auto& r : rows) {
        makefile("f.prg", r.size);
        std::string line = onlyline(list(0, "$:F"));
        ASSERT_EQ(line.size(), 32u);
        EXPECT_EQ(static_cast<unsigned char>(line[2]) | static_cast<unsigned char>(line[3]) << 8, r.blocks)
            << r.size << " bytes";
        fs::remove("f.prg");
    }
}

// The opening quote stands in one screen column for numbers of up to four digits.
TEST_F(Listings, QuoteColumnFollowsTheNumberWidth)
{
    struct row {
        unsigned blocks;
        std::size_t quote;
    };
    for (const row& r : {row{9, 7}, row{10, 6}, row{99, 6}, row{100, 5}, row{999, 5}, row{1000, 4}}) {
        makefile("f.prg", r.blocks * 256ull);
        result listed = list(0, "$:F");
        std::string line = onlyline(listed);
        ASSERT_EQ(line.size(), 32u);
        EXPECT_EQ(line.substr(4, r.quote - 4), std::string(r.quote - 4, ' ')) << r.blocks;
        EXPECT_EQ(line.substr(r.quote, 3), "\"F\"") << r.blocks;
        EXPECT_EQ(line.substr(r.quote + 19, 3), "PRG") << r.blocks;
        client::basicprogram program = decoded(listed.listing);
        ASSERT_EQ(program.lines.size(), 3u);
        EXPECT_EQ(client::listline(program.lines[1]).find('"'), 5u) << r.blocks;
        fs::remove("f.prg");
    }
}

TEST_F(Listings, SixteenCharacterNameEndsBeforeTheSplatColumn)
{
    makefile("abcdefghijklmnop.seq", 10);
    std::string line = onlyline(list(0, "$:ABC*"));
    EXPECT_EQ(line, "\x01\x01\x01\x00   \"ABCDEFGHIJKLMNOP\" SEQ  \x00"s);
}

// '<' marks what the owner may not write, and DEL entries.
TEST_F(Listings, LockedMarker)
{
    makefile("open.prg", 1);
    makefile("locked.prg", 1);
    fs::permissions("locked.prg", fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    struct row {
        const char* pattern;
        std::string line;
    };
    const row rows[] = {
        {"$:OPEN", "\x01\x01\x01\x00   \"OPEN\"             PRG  \x00"s},
        {"$:LOCKED", "\x01\x01\x01\x00   \"LOCKED\"           PRG< \x00"s},
        {"$:FIFO", "\x01\x01\x00\x00   \"FIFO\"             DEL< \x00"s},
    };
    for (const auto& r : rows)
        EXPECT_EQ(onlyline(list(0, r.pattern)), r.line) << r.pattern;
}

TEST_F(Listings, PatternsChooseTheLinesAndTheTotal)
{
    makefile("apple.prg", 40000 * 256);
    makefile("apricot.seq", 40000 * 256);
    makefile("banana.seq", 3 * 256);
    makefile(".hidden.prg", 256);
    fs::create_directory("archive");
    struct row {
        const char* name;
        std::vector<std::string> names; // the quoted names, in any order
        unsigned total;
    };
    const row rows[] = {
        {"$", {"..", "APPLE", "APRICOT", "BANANA", "ARCHIVE"}, 65535}, // held at 65535
        {"$:A*", {"APPLE", "APRICOT", "ARCHIVE"}, 65535},
        {"$:*=S", {"APRICOT", "BANANA"}, 40003},
        {"$:B*=S", {"BANANA"}, 3},
        {"$:*=B", {"..", "ARCHIVE"}, 0},
        {"$:*=P", {"APPLE"}, 40000},
        {"$:Z*", {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        result listed = list(0, r.name);
        client::basicprogram program = decoded(listed.listing);
        ASSERT_GE(program.lines.size(), 2u);
        std::vector<std::string> names;
        for (std::size_t i = 1; i + 1 < program.lines.size(); ++i) {
            const std::string& text = program.lines[i].text;
            auto open = text.find('"'), close = text.find('"', open + 1);
            names.push_back(text.substr(open + 1, close - open - 1));
        }
        std::vector<std::string> want = r.names;
        std::sort(names.begin(), names.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(names, want);
        EXPECT_EQ(program.lines.back().number, r.total);
        EXPECT_EQ(listed.listing.size(), 32 * (2 + want.size()));
    }
}

TEST_F(Listings, PartitionListing)
{
    makefile("game.prg", 1000);
    result r = list(0, "$=P");
    EXPECT_EQ(r.status, 0x00);
    EXPECT_EQ(r.listing, of("\x01\x04\x01\x01\xFF\x00\x12\"                \" LINUX\x00"
                            "\x01\x01\x01\x00   \"PARTITION 1\"      NET  \x00"
                            "\x01\x01\x01\x00" "PARTITIONS.              \x00\x00\x00"sv));
    EXPECT_EQ(statusline(), ok);
    client::basicprogram program = decoded(r.listing);
    ASSERT_EQ(program.lines.size(), 3u);
    EXPECT_EQ(client::listline(program.lines[0]), "255 {rvs on}\"                \" LINUX");
    EXPECT_EQ(client::listline(program.lines[1]), "1    \"PARTITION 1\"      NET  ");

    // On any other channel the name does not matter: the raw listing of the directory.
    EXPECT_EQ(list(2, "$=P").listing, list(2, "$").listing);
}

TEST_F(Listings, SaveChannelIsRefused)
{
    result r = list(1, "$");
    EXPECT_EQ(r.status, 0x06);
    EXPECT_TRUE(r.listing.empty());
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(statusline(), notfound) << "the error channel is not touched";
    EXPECT_EQ(r.log, "Open [1]: \"$\": ");
}

// Every entry whose lstat succeeds, in the listing's order ("." and ".." first, then by name
// ignoring case), as the drive's 32-byte records: the pattern is not applied and hidden entries
// stay. The records are spelled out.
TEST_F(Listings, RawListingHoldsEveryEntryUnchanged)
{
    makefile("game.prg", 1000);
    makefile(".hidden", 5);
    fs::create_directory("sub");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    for (const char* name : {"game.prg", "sub", "fifo", ".", ".."})
        ASSERT_EQ(::chmod(name, name[0] == 'g' || name[0] == 'f' ? 0644 : 0755), 0) << name;
    ASSERT_EQ(::chmod(".hidden", 0600), 0);
    for (const char* name : {"game.prg", ".hidden", "sub", "fifo", ".", ".."})
        settime(name);
    result r = list(5, "$:G*=S");

    const std::string zeros(16, '\0');
    std::vector<std::string> want = {
        ".\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0" "\0\0\0\0" "\x80\0\0\0" "\xFB" "DIR"s + datebytes,
        "..\0\0\0\0\0\0\0\0\0\0\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\xFB" "DIR"s + datebytes,
        ".HIDDEN\0\0\0\0\0\0\0\0\0" "\x05\0\0\0" "\x80\0\0\0" "\xF1\0\0\0"s + datebytes,
        "FIFO\0\0\0\0\0\0\0\0\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\x80" "DEL"s + datebytes,
        "GAME\0PRG\0\0\0\0\0\0\0\0" "\xE8\x03\0\0" "\0\0\0\0" "\xF1PRG"s + datebytes,
        "SUB\0\0\0\0\0\0\0\0\0\0\0\0\0" "\0\0\0\0" "\0\0\0\0" "\xFB" "DIR"s + datebytes,
    };
    for (const auto& w : want)
        ASSERT_EQ(w.size(), 32u);
    EXPECT_EQ(r.status, 0x00);
    ASSERT_EQ(r.listing.size(), 1 + 32 * (1 + 6u));
    EXPECT_EQ(r.listing[0], 0x49);
    std::vector<std::string> got = records(r.listing);
    EXPECT_EQ(got[0], "                \0\0\0\0\0\0\0\0\x03" "DIR\0\0\0\0"s) << "the header record";
    got.erase(got.begin());
    EXPECT_EQ(got, want);
    EXPECT_EQ(statusline(), ok);
}

TEST_F(Listings, DirectoryThatCannotBeOpened)
{
    struct row {
        int channel;
        const char* name;
        bool denied; // the host refuses to open any directory
        std::string log;
        const char* status;
    };
    const row rows[] = {
        {0, "$NODIR/*", false, "Open [0]: \"$nodir/*/NODIR/*\": Couldn't open the directory \"nodir/*/\".\n", notfound},
        {3, "$NODIR/*", false, "Open [3]: \"$nodir/*/NODIR/*\": Couldn't open the directory \"nodir/*/\".\n", notfound},
        {0, "$", true, "Open [0]: \"$\": Couldn't open the directory \"\".\n", "27, ACCESS DENIED,000,000,000\r"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.denied)
            host.opendir = [](const char*) -> DIR* {
                errno = EACCES;
                return nullptr;
            };
        // A listing left on the channel before must not survive a failed one.
        buffbytes[r.channel] = 100;
        result listed = list(r.channel, r.name);
        host = saved;
        // The drive returns 0x02 and the directory; the server sends the byte at once, then logs.
        EXPECT_EQ(listed.status, 0x02);
        EXPECT_TRUE(listed.sent.empty()) << "the drive sends nothing";
        EXPECT_TRUE(listed.listing.empty());
        EXPECT_EQ(statusline(), r.status);
        EXPECT_EQ(listed.log + "Couldn't open the directory \"" + listed.unopened + "\".\n", r.log);
    }
}

// More entries than a 64 KiB buffer holds: whole records, a closing line, nothing past the end.
TEST_F(Listings, ListingsOfMoreEntriesThanFitStayWellFormed)
{
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.prg", i);
        makefile(name, 1 + i % 3 * 256); // 1, 2 or 3 blocks
        ASSERT_EQ(::chmod(name, 0644), 0);
        settime(name);
    }
    // Each file's record, spelled out: FILEnnnn, the size 1, 257 or 513, rw- for its owner, PRG.
    auto recordof = [](const std::string& host) -> std::string {
        int i = std::stoi(host.substr(4, 4));
        std::string size = i % 3 == 0 ? "\x01\x00"s : i % 3 == 1 ? "\x01\x01"s : "\x01\x02"s;
        return "FILE"s + host.substr(4, 4) + "\0PRG\0\0\0\0"s + size + "\0\0" "\0\0\0\0" "\xF1PRG"s + datebytes;
    };
    // All entries in the listing's order ("." and ".." first, then by name: these names differ
    // only in their digits), and the names of those listed.
    std::vector<std::string> order = {".", ".."}, listed = {".."};
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file%04d.prg", i);
        order.push_back(name);
        listed.push_back("FILE" + order.back().substr(4, 4));
    }
    listed.resize(2044); // the first lines in that order that fit beside the count of the rest

    const std::uint8_t canary = 0xA5;
    buffer[1].fill(canary);
    result basic = list(0, "$");
    EXPECT_EQ(basic.status, 0x00);
    EXPECT_EQ(basic.listing.size(), 32u * 2047) << "header, 2044 entry lines, the count of the rest, closing line";
    EXPECT_TRUE(std::all_of(buffer[1].begin(), buffer[1].end(), [&](std::uint8_t b) { return b == canary; }));
    client::basicprogram program = decoded(basic.listing);
    ASSERT_EQ(program.lines.size(), 2047u);
    const auto& rest = program.lines[program.lines.size() - 2];
    EXPECT_EQ(rest.text, "MORE FILES NOT LISTED.     ");
    EXPECT_EQ(rest.number, 3001u - 2044u) << "\"..\" and 3,000 files pass, 2,044 are shown";
    unsigned shown = 0;
    std::vector<std::string> names;
    for (std::size_t i = 1; i + 2 < program.lines.size(); ++i) {
        shown += program.lines[i].number;
        const std::string& text = program.lines[i].text;
        auto open = text.find('"'), close = text.find('"', open + 1);
        names.push_back(text.substr(open + 1, close - open - 1));
    }
    EXPECT_EQ(names, listed);
    EXPECT_EQ(program.lines.back().number, shown) << "the total counts only the lines shown";
    EXPECT_EQ(program.lines.back().text, "BLOCKS USED.             ");
    // The end of the order that the cut leaves out is still reached by a pattern.
    client::basicprogram last = decoded(list(0, "$:FILE2999").listing);
    ASSERT_EQ(last.lines.size(), 3u);
    EXPECT_NE(last.lines[1].text.find("\"FILE2999\""), std::string::npos) << last.lines[1].text;

    buffer[3].fill(canary);
    result raw = list(2, "$");
    EXPECT_EQ(raw.listing.size(), 1 + 32u * 2047) << "lead byte, header, 2046 entries";
    EXPECT_TRUE(std::all_of(buffer[3].begin(), buffer[3].end(), [&](std::uint8_t b) { return b == canary; }));
    std::vector<std::string> got = records(raw.listing);
    for (std::size_t i = 0; i < 2046; ++i) {
        // "." and ".." are checked in RawListingHoldsEveryEntryUnchanged.
        if (order[i] == "." || order[i] == "..")
            continue;
        ASSERT_EQ(got[i + 1], recordof(order[i])) << order[i];
    }
}

} // namespace
