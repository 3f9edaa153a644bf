// Direct access inside disk images made by cc1541: "#" buffers, the block commands and the
// drive's memory. What a sector holds, and what a write or a BAM mark must leave, comes from the
// tests' own reading of the image file (tests/support/d64check.h), never from the server.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "drive/directaccess.h"
#include "drive/dirops.h"
#include "state/channels.h"
#include "state/status.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;

const std::string ok = "00, OK,000,000,000\r";

std::string statusline() { return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]}; }

std::string pattern(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 61 + seed * 13 + i / 7) & 0xFF);
    return d;
}

const std::vector<d64::file> files = {{"game", "PRG", pattern(900, 1)}, {"notes", "SEQ", "NOTES\r"}};

struct kind {
    const char* host; // the drive reaches it as DISK
    bool errorbytes;  // 683 error bytes after the data (D64 only)
    const char* options = ""; // cc1541's ("-4", "-5": 40 tracks with SpeedDOS's or DolphinDOS's BAM)
    std::size_t size = 0;     // grown to this many bytes with empty tracks (a BAM of 35 tracks)
};
const kind kinds[] = {{"disk.d64", false}, {"disk.d64", true}, {"disk.d71", false}, {"disk.d81", false}};

std::string name(const kind& k) { return std::string(k.host) + (k.errorbytes ? " with error bytes" : ""); }

// Bytes into the image at a sector and a byte in it, as the expected image of a test.
void place(d64::image& d, int track, int sector, std::size_t at, const std::string& bytes)
{
    const long start = d64::offset(*d64::geometryof(d.size()), track, sector);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        d.at(static_cast<std::size_t>(start) + at + i) = static_cast<std::uint8_t>(bytes[i]);
}

// What cc1541 -V says of the image: "" when it passes, else its messages.
std::string validation(const fs::path& path)
{
    fs::path copy = path.string() + ".v.d64", out = path.string() + ".v.txt"; // cc1541 may rewrite what it is given
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    bool passed = std::system(("cc1541 -V -q '" + copy.string() + "' >'" + out.string() + "' 2>&1").c_str()) == 0;
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(copy);
    fs::remove(out);
    return passed ? "" : text.str() + "(failed)";
}
bool validated(const fs::path& path) { return validation(path).empty(); }

class DirectAccess : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        currentimage[0] = 0; // the host directory, whatever an earlier test entered
        for (int channel = 0; channel < nchannels; ++channel)
            closechannel(channel);
    }
    void TearDown() override
    {
        for (int channel = 0; channel < nchannels; ++channel)
            closechannel(channel);
        HostTree::TearDown();
    }

    fs::path path(const kind& k) const { return fs::path(top) / k.host; }

    // The image of the kind, with the files, entered as the current directory.
    void enter(const kind& k)
    {
        for (const char* other : {"disk.d64", "disk.d71", "disk.d81"})
            fs::remove(fs::path(top) / other);
        ASSERT_TRUE(d64::make(path(k), files, "test disk", k.options));
        d64::image d = d64::readfile(path(k));
        if (k.size)
            d.resize(k.size, 0x00);
        if (k.errorbytes)
            d.resize(d64::witherrors, 0x01);
        if (path(k).extension() == ".d71")
            d64::to1571(d); // as a 1571 keeps the BAM
        d64::writefile(path(k), d);
        EXPECT_EQ(run("CD:DISK"), ok);
    }

    // A command as channel 15 takes it, by its length; the status line that follows.
    std::string run(const std::string& command)
    {
        unsigned char text[256] = {};
        std::memcpy(text, command.data(), command.size());
        commandchannel(text, command.size());
        return statusline();
    }

    unsigned char open(int channel, const char* name)
    {
        closechannel(channel);
        auto text = reinterpret_cast<const unsigned char*>(name);
        EXPECT_TRUE(directname(channel, text)) << name;
        return opendirect(channel, text).status;
    }
    static void closechannel(int channel)
    {
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }

    // One read request of the channel: the bytes and the status byte.
    static std::string read(int channel, std::uint16_t length, unsigned char* status = nullptr)
    {
        const unsigned char* data = nullptr;
        unsigned char end = 0;
        std::size_t count = channelmode[channel]->read(channel, length, data, end);
        std::string got(reinterpret_cast<const char*>(data), count);
        channelmode[channel]->readanswered(channel);
        if (status)
            *status = end;
        return got;
    }
    static void write(int channel, const std::string& data)
    {
        EXPECT_TRUE(channelmode[channel]->takesblocks);
        EXPECT_TRUE(channelmode[channel]->write(channel, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    }

    static std::string sector(const d64::image& d, int track, int sector)
    {
        const d64::geometry& g = *d64::geometryof(d.size());
        return {reinterpret_cast<const char*>(d64::at(g, d, track, sector)), 256};
    }
};

// Buffers are handed out as a 1541 hands them out: five, "#" the lowest free, "#n" buffer n
// while it is free; the first read gives the buffer's number. Nothing of it reaches a disk.
TEST_F(DirectAccess, BuffersAsADriveHandsThemOut)
{
    enter(kinds[0]);
    const d64::image before = d64::readfile(path(kinds[0]));
    struct step {
        int channel;
        const char* name; // nullptr: close the channel
        unsigned char answer;
        const char* line;
        int number; // the first byte read; -1 when the open failed
    };
    const char* nochannel = "70, NO CHANNEL,000,000,000\r";
    const step steps[] = {
        {2, "#", 0x00, ok.c_str(), 0},        {3, "#", 0x00, ok.c_str(), 1},
        {4, "#3", 0x00, ok.c_str(), 3},       {5, "#3", 0x06, nochannel, -1},
        {5, "#5", 0x06, nochannel, -1},       {5, "#17", 0x06, nochannel, -1},
        {5, "#", 0x00, ok.c_str(), 2},        {6, "#", 0x00, ok.c_str(), 4},
        {7, "#", 0x06, nochannel, -1},        {3, nullptr, 0, nullptr, -1},
        {7, "#", 0x00, ok.c_str(), 1},        {14, "#04", 0x06, nochannel, -1},
        {6, nullptr, 0, nullptr, -1},         {14, "#04", 0x00, ok.c_str(), 4},
        {2, "#0", 0x00, ok.c_str(), 0}, // reopening the channel gave its own buffer back first
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(std::to_string(st.channel) + " " + (st.name ? st.name : "close"));
        if (!st.name) {
            closechannel(st.channel);
            continue;
        }
        EXPECT_EQ(open(st.channel, st.name), st.answer);
        EXPECT_EQ(statusline(), st.line);
        if (st.number >= 0) {
            unsigned char status = 0;
            EXPECT_EQ(read(st.channel, 256, &status), std::string(1, static_cast<char>(st.number)));
            EXPECT_EQ(status, readreply::endpassed);
            EXPECT_EQ(bufferof(st.channel), st.number);
        } else {
            EXPECT_EQ(channelmode[st.channel], &closedchannel);
        }
    }
    // Names that stay files' names, and channels where "#" is no buffer.
    for (auto [channel, text] : {std::pair{2, "#NOTES"}, {2, "#1,S"}, {2, "# 1"}, {0, "#"}, {1, "#"}, {15, "#"}}) {
        EXPECT_FALSE(directname(channel, reinterpret_cast<const unsigned char*>(text))) << channel << " " << text;
    }
    EXPECT_TRUE(d64::readfile(path(kinds[0])) == before) << "opening and closing buffers changed the disk";
}

// Reads and writes go through the buffer pointer: a read ends with the buffer's last byte
// and starts again at byte 0; a write past byte 255 goes on at byte 0.
TEST_F(DirectAccess, ThePointerWrapsAsADrives)
{
    ASSERT_EQ(open(2, "#1"), 0x00);
    EXPECT_EQ(run("B-P 2 0"), ok);
    const std::string first = pattern(256, 3);
    write(2, first);
    EXPECT_EQ(run("B-P 2 250"), ok);
    unsigned char status = 0;
    EXPECT_EQ(read(2, 4, &status), first.substr(250, 4));
    EXPECT_EQ(status, readreply::more);
    EXPECT_EQ(read(2, 2, &status), first.substr(254, 2));
    EXPECT_EQ(status, readreply::endedexactly);
    EXPECT_EQ(read(2, 300, &status), first) << "the read after the end starts at byte 0";
    EXPECT_EQ(status, readreply::endpassed);
    EXPECT_EQ(run("B-P 2 254"), ok);
    write(2, "WXYZ");
    EXPECT_EQ(run("B-P 2 0"), ok);
    EXPECT_EQ(read(2, 256), "YZ" + first.substr(2, 252) + "WX");
    // The bytes are buffer 1's, at 0x0400 of the drive's memory.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(driveram.data() + 0x0400), 2), "YZ");
}

// U1 reads the sector the image holds into the buffer, whole from byte 0; B-R delivers the
// bytes its first byte counts, from byte 1. Every kind of image, and a sector marked bad.
TEST_F(DirectAccess, ReadsGiveTheImagesBytes)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(name(k));
        enter(k);
        d64::image d = d64::readfile(path(k));
        const d64::geometry& g = *d64::geometryof(d.size());
        const auto entries = d64::entries(d);
        ASSERT_FALSE(entries.empty());
        const auto& game = entries[0];
        int lasttrack = g.tracks, lastsector = d64::sectorsper(g, g.tracks) - 1;
        const std::pair<int, int> sectors[] = {{d64::dirtrack(g), 0}, {d64::dirtrack(g), d64::firstdir(g)},
                                               {game.track, game.sector}, {1, 0}, {lasttrack, lastsector}};
        ASSERT_EQ(open(2, "#"), 0x00);
        for (auto [t, s] : sectors) {
            SCOPED_TRACE(std::to_string(t) + "/" + std::to_string(s));
            const std::string bytes = sector(d, t, s);
            EXPECT_EQ(run("U1 2 0 " + std::to_string(t) + " " + std::to_string(s)), ok);
            unsigned char status = 0;
            EXPECT_EQ(read(2, 256, &status), bytes);
            EXPECT_EQ(status, readreply::endedexactly);
            EXPECT_EQ(run("B-R:2,0," + std::to_string(t) + "," + std::to_string(s)), ok);
            std::size_t counted = static_cast<unsigned char>(bytes[0]) ? static_cast<unsigned char>(bytes[0]) : 255;
            EXPECT_EQ(read(2, 256, &status), bytes.substr(1, counted));
            EXPECT_EQ(status, readreply::endpassed);
        }
        if (k.errorbytes) {
            // The file's first sector marked bad (5: a checksum error): the read error, and the
            // bytes the image holds in the buffer all the same.
            long index = d64::offset(g, game.track, game.sector) / 256;
            d[static_cast<std::size_t>(d64::plainsize + index)] = 5;
            d64::writefile(path(k), d);
            EXPECT_EQ(run("U1 2 0 " + std::to_string(game.track) + " " + std::to_string(game.sector)),
                      "23, READ ERROR,000,000,000\r");
            EXPECT_EQ(read(2, 256), sector(d, game.track, game.sector));
        }
        closechannel(2);
        EXPECT_EQ(run("CD_"), ok);
    }
}

// The reads after a block read go on where the last one stopped: B-R delivers from byte 1 to the
// byte its first byte counts (0: the buffer's end), U1 the whole sector; the read that delivers
// the last byte ends the data and the next starts again at byte 0, up to the same last byte; a
// pointer set past the last byte reads to the buffer's end. Read in pieces of every kind: short
// of the end, up to it exactly, and past it.
TEST_F(DirectAccess, ReadsAfterABlockReadGoOnWhereTheyStopped)
{
    enter(kinds[0]);
    struct piece {
        std::uint16_t length;
        std::size_t from, count; // the sector's bytes delivered
        unsigned char status;
    };
    struct row {
        unsigned char first; // the sector's byte 0
        std::string command; // then the reads
        std::vector<piece> reads;
    };
    const unsigned char more = readreply::more, exactly = readreply::endedexactly, passed = readreply::endpassed;
    const row rows[] = {
        {10, "B-R 2 0 34 5",
         {{4, 1, 4, more}, {4, 5, 4, more}, {4, 9, 2, passed}, {3, 0, 3, more}, {300, 3, 8, passed}}},
        {10, "B-R 2 0 34 5", {{10, 1, 10, exactly}, {11, 0, 11, exactly}, {1, 0, 1, more}}},
        {1, "B-R 2 0 34 5", {{1, 1, 1, exactly}, {5, 0, 2, passed}, {256, 0, 2, passed}}},
        {0, "B-R 2 0 34 5", {{200, 1, 200, more}, {100, 201, 55, passed}, {256, 0, 256, exactly}}},
        {255, "B-R 2 0 34 5", {{254, 1, 254, more}, {1, 255, 1, exactly}, {300, 0, 256, passed}}},
        {10, "B-R 2 0 34 5\rB-P 2 20", {{100, 20, 100, more}, {200, 120, 136, passed}, {12, 0, 11, passed}}},
        {10, "U1 2 0 34 5", {{100, 0, 100, more}, {156, 100, 156, exactly}, {300, 0, 256, passed}}},
    };
    d64::image d = d64::readfile(path(kinds[0]));
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.first) + " in byte 0, " + r.command);
        std::string bytes = pattern(256, r.first);
        bytes[0] = static_cast<char>(r.first);
        place(d, 34, 5, 0, bytes);
        d64::writefile(path(kinds[0]), d);
        ASSERT_EQ(open(2, "#"), 0x00);
        for (std::size_t at = 0, end; at < r.command.size(); at = end + 1) {
            end = std::min(r.command.find('\r', at), r.command.size());
            EXPECT_EQ(run(r.command.substr(at, end - at)), ok);
        }
        for (std::size_t i = 0; i < r.reads.size(); ++i) {
            const auto& step = r.reads[i];
            unsigned char status = 0;
            EXPECT_EQ(read(2, step.length, &status), bytes.substr(step.from, step.count)) << "read " << i + 1;
            EXPECT_EQ(status, step.status) << "read " << i + 1;
        }
        closechannel(2);
    }
}

// Command texts as a drive takes them: separators, missing parameters (0), tracks and sectors
// each kind of disk has or lacks, channels that hold no buffer, and directories without sectors.
// The edges of every kind's sectors and of its BAM from both sides: track 0 and track 1, each
// zone's last sector and the one it lacks, the last track and the one after it, and the tracks
// of a 40- or 42-track D64 past the BAM's 35 (a B-A or B-F there is 66 unless the BAM carries a
// 40-track extension). A B-A or B-F answered 00 changes the sector's bit and its track's count
// as the tests' own reading of the BAM finds them, and nothing else.
TEST_F(DirectAccess, CommandTexts)
{
    const std::string illegal = "66, ILLEGAL TRACK OR SECTOR,";
    struct row {
        const char* where; // the image entered ("disk.d64" or a 40- or 42-track one); "" the host directory
        std::string command;
        std::string line;
    };
    const std::pair<std::string, kind> places[] = {
        {"disk.d64", {"disk.d64", false}},           {"disk.d71", {"disk.d71", false}},
        {"disk.d81", {"disk.d81", false}},           {"40 tracks", {"disk.d64", false, "", 196608}},
        {"SpeedDOS", {"disk.d64", false, "-4"}},     {"DolphinDOS", {"disk.d64", false, "-5"}},
        {"42 tracks", {"disk.d64", false, "", 205312}},
    };
    auto placeof = [&](const std::string& where) {
        for (const auto& [label, k] : places)
            if (label == where)
                return k;
        ADD_FAILURE() << "no place " << where;
        return places[0].second;
    };
    const std::string syntax = "30, SYNTAX ERROR,000,000,000\r", nochannel = "70, NO CHANNEL,000,000,000\r",
                      unknown = "31, UNKNOWN COMMAND,000,000,000\r";
    const row rows[] = {
        {"disk.d64", "U1 2 0 18 0", ok},
        {"disk.d64", "U1:2,0,18,0", ok},
        {"disk.d64", "U1:2 0 18 0", ok},
        {"disk.d64", "U1 2,0,18,0", ok},
        {"disk.d64", "U1\x1D" "2\x1D" "0\x1D" "18\x1D" "0", ok},
        {"disk.d64", "U1  2 ,, 0,18 , 0", ok},
        {"disk.d64", "UA 2 0 17 20", ok},
        {"disk.d64", "B-R 2 0 35 16", ok},
        {"disk.d64", "B-READ 2 0 1 0", ok},
        {"disk.d64", "U1 2 0 18 0 7", ok},
        {"disk.d64", "U1 2 0 18", ok},
        {"disk.d64", "U1 2 0", illegal + "000,000,000\r"},
        {"disk.d64", "U1 2", illegal + "000,000,000\r"},
        {"disk.d64", "U1", syntax},
        {"disk.d64", "U1:", syntax},
        {"disk.d64", "U1 2 0 18 X", syntax},
        {"disk.d64", "U1 2 0 256 0", syntax},
        {"disk.d64", "U1 2 0 -1 0", syntax},
        {"disk.d64", "U1 2 0 36 0", illegal + "036,000,000\r"},
        {"disk.d64", "U1 2 0 18 19", illegal + "018,019,000\r"},
        {"disk.d64", "U1 2 0 35 17", illegal + "035,017,000\r"},
        {"disk.d64", "U1 2 0 0 0", illegal + "000,000,000\r"},
        {"disk.d64", "U1 3 0 18 0", nochannel},
        {"disk.d64", "U1 15 0 18 0", nochannel},
        {"disk.d64", "U1 99 0 18 0", nochannel},
        {"disk.d64", "U2 2 0 18 19", illegal + "018,019,000\r"},
        {"disk.d64", "B-W 2 0 36 0", illegal + "036,000,000\r"},
        {"disk.d64", "B-A 0 36 0", illegal + "036,000,000\r"},
        {"disk.d64", "B-F 0 17 21", illegal + "017,021,000\r"},
        {"disk.d64", "B-A 0 18", "65, NO BLOCK,018,002,000\r"},
        {"disk.d64", "B-P 2 255", ok},
        {"disk.d64", "B-P 2", ok},
        {"disk.d64", "B-P 2 256", syntax},
        {"disk.d64", "B-P 4 0", nochannel},
        {"disk.d64", "B-E 2 0 18 0", unknown},
        {"disk.d64", "B-X 2 0 18 0", unknown},
        {"disk.d71", "U1 2 0 70 16", ok},
        {"disk.d71", "U1 2 0 36 20", ok},
        {"disk.d71", "U1 2 0 53 0", ok},
        {"disk.d71", "U1 2 0 36 21", illegal + "036,021,000\r"},
        {"disk.d71", "U1 2 0 71 0", illegal + "071,000,000\r"},
        {"disk.d81", "U1 2 0 80 39", ok},
        {"disk.d81", "U1 2 0 40 3", ok},
        {"disk.d81", "U1 2 0 40 40", illegal + "040,040,000\r"},
        {"disk.d81", "U1 2 0 81 0", illegal + "081,000,000\r"},
        {"disk.d81", "B-A 0 80 40", illegal + "080,040,000\r"},
        {"disk.d64", "B-A 0 0 0", illegal + "000,000,000\r"},
        {"disk.d64", "B-A 0 1 18", ok},
        {"disk.d64", "B-F 0 1 20", ok},
        {"disk.d64", "B-A 0 1 21", illegal + "001,021,000\r"},
        {"disk.d64", "B-A 0 17 20", ok},
        {"disk.d64", "B-F 0 17 21", illegal + "017,021,000\r"},
        {"disk.d64", "B-A 0 19 18", ok},
        {"disk.d64", "B-A 0 19 19", illegal + "019,019,000\r"},
        {"disk.d64", "B-A 0 24 18", ok},
        {"disk.d64", "B-A 0 24 19", illegal + "024,019,000\r"},
        {"disk.d64", "B-A 0 25 17", ok},
        {"disk.d64", "B-A 0 25 18", illegal + "025,018,000\r"},
        {"disk.d64", "B-A 0 30 17", ok},
        {"disk.d64", "B-A 0 30 18", illegal + "030,018,000\r"},
        {"disk.d64", "B-A 0 31 16", ok},
        {"disk.d64", "B-A 0 31 17", illegal + "031,017,000\r"},
        {"disk.d64", "B-A 0 35 16", ok},
        {"disk.d64", "B-F 0 35 17", illegal + "035,017,000\r"},
        {"disk.d64", "B-F 0 36 0", illegal + "036,000,000\r"},
        {"40 tracks", "U1 2 0 40 16", ok},
        {"40 tracks", "U1 2 0 36 17", illegal + "036,017,000\r"},
        {"40 tracks", "U1 2 0 41 0", illegal + "041,000,000\r"},
        {"40 tracks", "B-A 0 35 16", ok},
        {"40 tracks", "B-A 0 36 0", illegal + "036,000,000\r"},
        {"40 tracks", "B-F 0 36 0", illegal + "036,000,000\r"},
        {"40 tracks", "B-A 0 40 16", illegal + "040,016,000\r"},
        {"SpeedDOS", "B-A 0 35 16", ok},
        {"SpeedDOS", "B-A 0 36 0", ok},
        {"SpeedDOS", "B-A 0 40 16", ok},
        {"SpeedDOS", "B-A 0 40 17", illegal + "040,017,000\r"},
        {"SpeedDOS", "B-F 0 41 0", illegal + "041,000,000\r"},
        {"DolphinDOS", "B-A 0 36 0", ok},
        {"DolphinDOS", "B-A 0 40 16", ok},
        {"DolphinDOS", "B-A 0 40 17", illegal + "040,017,000\r"},
        {"DolphinDOS", "B-A 0 41 0", illegal + "041,000,000\r"},
        {"42 tracks", "U1 2 0 42 16", ok},
        {"42 tracks", "U1 2 0 42 17", illegal + "042,017,000\r"},
        {"42 tracks", "U1 2 0 43 0", illegal + "043,000,000\r"},
        {"42 tracks", "B-A 0 35 16", ok},
        {"42 tracks", "B-A 0 36 0", illegal + "036,000,000\r"},
        {"42 tracks", "B-F 0 42 16", illegal + "042,016,000\r"},
        {"disk.d71", "B-A 0 0 0", illegal + "000,000,000\r"},
        {"disk.d71", "B-A 0 35 16", ok},
        {"disk.d71", "B-A 0 35 17", illegal + "035,017,000\r"},
        {"disk.d71", "B-A 0 36 0", ok},
        {"disk.d71", "B-A 0 36 20", ok},
        {"disk.d71", "B-A 0 36 21", illegal + "036,021,000\r"},
        {"disk.d71", "B-A 0 54 18", ok},
        {"disk.d71", "B-A 0 54 19", illegal + "054,019,000\r"},
        {"disk.d71", "B-A 0 70 16", ok},
        {"disk.d71", "B-A 0 70 17", illegal + "070,017,000\r"},
        {"disk.d71", "B-F 0 71 0", illegal + "071,000,000\r"},
        {"disk.d81", "B-A 0 0 0", illegal + "000,000,000\r"},
        {"disk.d81", "B-F 0 1 0", ok},
        {"disk.d81", "B-A 0 1 39", ok},
        {"disk.d81", "B-A 0 1 40", illegal + "001,040,000\r"},
        {"disk.d81", "B-A 0 39 39", ok},
        {"disk.d81", "B-A 0 41 0", ok},
        {"disk.d81", "B-A 0 80 39", ok},
        {"disk.d81", "B-F 0 81 0", illegal + "081,000,000\r"},
        {"", "U1 2 0 18 0", illegal + "018,000,000\r"},
        {"", "U2 2 0 18 0", illegal + "018,000,000\r"},
        {"", "B-A 0 1 0", illegal + "001,000,000\r"},
        {"", "B-F 0 1 0", illegal + "001,000,000\r"},
        {"", "B-P 2 7", ok},
        {"", "U1 5 0 18 0", nochannel},
        {"tape.t64", "U1 2 0 1 0", illegal + "001,000,000\r"},
        {"tape.t64", "B-A 0 1 0", illegal + "001,000,000\r"},
    };
    // A tape archive with one record: entered like a disk, with no sectors.
    std::string tape(96, '\0');
    std::memcpy(tape.data(), "C64S tape image file", 20);
    tape[32] = 0x01, tape[33] = 0x01, tape[34] = 1, tape[36] = 1;
    std::memcpy(tape.data() + 40, "TAPE                    ", 24);
    tape[64] = 1, tape[65] = static_cast<char>(0x82), tape[66] = 0x01, tape[67] = 0x08, tape[68] = 0x02, tape[69] = 0x08;
    tape[72] = 96;
    std::memcpy(tape.data() + 80, "X               ", 16);
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.where) + ": " + r.command);
        std::string where = r.where;
        if (where == "tape.t64") {
            std::ofstream(fs::path(top) / where, std::ios::binary) << tape + "\x01\x02";
            ASSERT_EQ(run("CD:TAPE"), ok);
        } else if (!where.empty()) {
            enter(placeof(where));
        }
        ASSERT_EQ(open(2, "#"), 0x00);
        ASSERT_EQ(open(3, "#"), 0x00);
        closechannel(3);
        const fs::path image = where == "tape.t64" ? fs::path(top) / where
                               : where.empty()     ? fs::path()
                                                   : path(placeof(where));
        const d64::image before = where.empty() ? d64::image{} : d64::readfile(image);
        EXPECT_EQ(run(r.command), r.line);
        if (r.command.rfind("U1", 0) == 0 || r.command.rfind("B-R", 0) == 0 || r.line != ok) {
            EXPECT_TRUE(where.empty() || d64::readfile(image) == before) << "the disk changed";
        }
        int track = 0, sector = 0;
        char letter = 0;
        if (r.line == ok && std::sscanf(r.command.c_str(), "B-%c 0 %d %d", &letter, &track, &sector) == 3) {
            // The bit and the count where the tests find them, turned the way the command says.
            const d64::geometry& g = *d64::geometryof(before.size());
            d64::image expected = before;
            const bool allocate = letter == 'A';
            ASSERT_TRUE(d64::bamof(g, before, track).map) << "the BAM covers the track";
            if (allocate) {
                ASSERT_TRUE(d64::isfree(g, before, track, sector)) << "a row of a free sector";
            }
            if (d64::isfree(g, before, track, sector) == allocate) {
                const d64::bamentry b = d64::bamof(g, before, track);
                const std::size_t mapat =
                    static_cast<std::size_t>(b.map - before.data()) + static_cast<std::size_t>(sector / 8);
                expected[mapat] = static_cast<std::uint8_t>(expected[mapat] ^ (1 << (sector % 8)));
                const std::size_t countat = static_cast<std::size_t>(b.count - before.data());
                expected[countat] = static_cast<std::uint8_t>(expected[countat] + (allocate ? -1 : 1));
            }
            EXPECT_TRUE(d64::readfile(image) == expected) << "more or less than the sector's bit and its track's count";
        }
        if (!where.empty()) {
            EXPECT_EQ(run("CD_"), ok);
        }
    }
}

// U2 and B-W write the buffer into the sector and change no other byte of the image; B-W
// first stores the pointer less one in byte 0, the count B-R reads back. The tools still accept
// the disk.
TEST_F(DirectAccess, WritesReachTheSectorAndNothingElse)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(name(k));
        enter(k);
        d64::image d = d64::readfile(path(k));
        const d64::geometry& g = *d64::geometryof(d.size());
        const int t = g.tracks - 1, s = 3; // free on every kind: cc1541 fills from track 1
        ASSERT_TRUE(d64::isfree(g, d, t, s));
        if (k.errorbytes) // marked bad: a sector written anew is a good one
            d[static_cast<std::size_t>(d64::plainsize + d64::offset(g, t, s) / 256)] = 5, d64::writefile(path(k), d);
        const std::string where = " 2 0 " + std::to_string(t) + " " + std::to_string(s);
        ASSERT_EQ(open(2, "#"), 0x00);
        const std::string bytes = pattern(256, 9);
        EXPECT_EQ(run("B-P 2 0"), ok);
        write(2, bytes);
        EXPECT_EQ(run("U2" + where), ok);
        d64::image expected = d;
        place(expected, t, s, 0, bytes);
        if (k.errorbytes)
            expected[static_cast<std::size_t>(d64::plainsize + d64::offset(g, t, s) / 256)] = 1;
        d64::image after = d64::readfile(path(k));
        EXPECT_TRUE(after == expected) << "U2 changed more than its sector";
        EXPECT_EQ(d64::joined(d64::check(after)), "");

        EXPECT_EQ(run("B-P 2 1"), ok);
        write(2, "TEN BYTES!");
        EXPECT_EQ(run("B-W" + where), ok);
        std::string counted = "\x0A" "TEN BYTES!" + bytes.substr(11);
        place(expected, t, s, 0, counted);
        after = d64::readfile(path(k));
        EXPECT_TRUE(after == expected) << "B-W";
        EXPECT_EQ(run("B-R" + where), ok);
        EXPECT_EQ(read(2, 256), "TEN BYTES!");
        EXPECT_EQ(d64::joined(d64::check(after)), "");
        if (g.f == d64::family::d64) {
            EXPECT_TRUE(validated(path(k))) << "cc1541 -V";
        }
        closechannel(2);
        EXPECT_EQ(run("CD_"), ok);
    }
}

// B-A takes a free sector in the BAM (its bit and its track's count, nothing else), answers 65
// with the next free sector when it is taken; B-F gives it back, byte for byte.
TEST_F(DirectAccess, AllocateAndFreeMarkTheBAM)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(name(k));
        enter(k);
        const d64::image before = d64::readfile(path(k));
        const d64::geometry& g = *d64::geometryof(before.size());
        const auto game = d64::entries(before)[0];
        // The first free sector of the file's track, and the free one after it.
        int t = game.track, s = 0;
        while (!d64::isfree(g, before, t, s))
            ++s;
        auto nextfree = [&](const d64::image& d, int track, int sector) {
            for (int tt = track, ss = sector + 1; tt <= g.tracks; ++tt, ss = 0) {
                if (tt != track && d64::reserved(g, tt))
                    continue;
                for (; ss < d64::sectorsper(g, tt); ++ss)
                    if (d64::isfree(g, d, tt, ss))
                        return std::to_string(1000 + tt).substr(1) + "," + std::to_string(1000 + ss).substr(1);
            }
            return std::string("000,000");
        };
        const std::string where = " 0 " + std::to_string(t) + " " + std::to_string(s);
        EXPECT_EQ(run("B-A" + where), ok);
        d64::image after = d64::readfile(path(k));
        EXPECT_FALSE(d64::isfree(g, after, t, s));
        EXPECT_EQ(*d64::bamof(g, after, t).count + 1, *d64::bamof(g, before, t).count);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            differ += after[i] != before[i];
        EXPECT_EQ(differ, 2u) << "only the bit and the count";
        EXPECT_EQ(d64::joined(d64::check(after, true)), "");
        EXPECT_EQ(d64::blocksfree(after) + 1, d64::blocksfree(before));
        if (g.f == d64::family::d64) {
            // cc1541 sees the sector taken in the BAM and by no file, and nothing else.
            EXPECT_EQ(validation(path(k)), "ERROR: validation failed, BAM (used) is not consistent with files (free) for track " +
                                               std::to_string(t) + " sector " + std::to_string(s) + "\n(failed)");
        }
        EXPECT_EQ(run("B-A" + where), "65, NO BLOCK," + nextfree(after, t, s) + ",000\r");
        EXPECT_EQ(run("B-A 0 " + std::to_string(game.track) + " " + std::to_string(game.sector)),
                  "65, NO BLOCK," + nextfree(after, game.track, game.sector) + ",000\r");
        EXPECT_TRUE(d64::readfile(path(k)) == after) << "a refused B-A changed the disk";
        EXPECT_EQ(run("B-F" + where), ok);
        EXPECT_TRUE(d64::readfile(path(k)) == before) << "B-F did not give the sector back";
        if (g.f == d64::family::d64) {
            EXPECT_TRUE(validated(path(k))) << "cc1541 -V";
        }
        EXPECT_EQ(run("B-F" + where), ok);
        EXPECT_TRUE(d64::readfile(path(k)) == before) << "freeing a free sector changed the disk";
        EXPECT_EQ(run("CD_"), ok);
    }
}

// The last free sector of a disk taken: 65 names no next one.
TEST_F(DirectAccess, NoNextFreeSector)
{
    enter(kinds[0]);
    d64::image d = d64::readfile(path(kinds[0]));
    // Every track full but 35, which keeps sector 16 alone.
    for (int t = 1; t <= 35; ++t) {
        std::uint8_t* e = d.data() + d64::offset(18, 0) + 4 * t;
        if (t == 18)
            continue;
        e[0] = t == 35, e[1] = 0, e[2] = 0, e[3] = t == 35 ? 0x01 : 0; // 35/16: bit 0 of byte 3
    }
    d64::writefile(path(kinds[0]), d);
    EXPECT_EQ(run("B-A 0 35 15"), "65, NO BLOCK,035,016,000\r");
    EXPECT_EQ(run("B-A 0 35 16"), ok);
    EXPECT_EQ(run("B-A 0 1 0"), "65, NO BLOCK,000,000,000\r");
}

// A disk that may not be written: its own soft protection (another DOS version byte) or a
// host file the host will not let us write. Every writing command answers 26 and changes
// nothing; reading goes on.
TEST_F(DirectAccess, ProtectedDisksAreNotWritten)
{
    static hostcalls real;
    real = host;
    for (const kind& k : kinds) {
        for (bool byhost : {false, true}) {
            SCOPED_TRACE(name(k) + (byhost ? ", read-only host file" : ", soft protection"));
            enter(k);
            if (!byhost) {
                d64::image d = d64::readfile(path(k));
                const d64::geometry& g = *d64::geometryof(d.size());
                d[static_cast<std::size_t>(d64::offset(g, d64::dirtrack(g), 0) + 2)] = 0x42;
                d64::writefile(path(k), d);
            } else {
                host.open = [](const char* p, int flags, int mode) {
                    if ((flags & O_ACCMODE) != O_RDONLY) {
                        errno = EROFS;
                        return -1;
                    }
                    return real.open(p, flags, mode);
                };
            }
            const d64::image before = d64::readfile(path(k));
            ASSERT_EQ(open(2, "#"), 0x00);
            for (const char* command : {"U2 2 0 1 0", "UB 2 0 1 0", "B-W 2 0 1 0", "B-A 0 1 20", "B-F 0 1 0"}) {
                EXPECT_EQ(run(command), "26, WRITE PROTECT ON,000,000,000\r") << command;
            }
            EXPECT_EQ(run("U1 2 0 1 0"), ok);
            EXPECT_TRUE(d64::readfile(path(k)) == before);
            host = real;
            closechannel(2);
            EXPECT_EQ(run("CD_"), ok);
        }
    }
}

// While a SAVE is open in the image, its sectors are not all in the directory yet: no block
// command changes the disk under it (60); reading goes on, and once it is closed writing does.
TEST_F(DirectAccess, NothingChangesUnderASave)
{
    for (const kind& k : {kinds[0], kinds[2], kinds[3]}) {
        SCOPED_TRACE(name(k));
        enter(k);
        filespec spec{};
        std::strcpy(reinterpret_cast<char*>(spec.name), "NEW");
        std::strcpy(reinterpret_cast<char*>(spec.type), "PRG");
        spec.mode = 'W';
        char image[hostpathsize];
        currentpath(image);
        ASSERT_EQ(opsfor(image).open(1, image, spec, false).status, openreply::created);
        ASSERT_TRUE(channelmode[1]->write(1, reinterpret_cast<const unsigned char*>("SAVED"), 5));
        const d64::image before = d64::readfile(path(k));
        ASSERT_EQ(open(2, "#"), 0x00);
        for (const char* command : {"U2 2 0 1 0", "B-W 2 0 1 0", "B-A 0 1 20", "B-F 0 1 0"}) {
            EXPECT_EQ(run(command), "60, WRITE FILE OPEN,000,000,000\r") << command;
        }
        EXPECT_EQ(run("U1 2 0 1 0"), ok);
        EXPECT_TRUE(d64::readfile(path(k)) == before);
        closechannel(1);
        EXPECT_EQ(run("U2 2 0 1 0"), ok);
        closechannel(2);
        EXPECT_EQ(run("CD_"), ok);
    }
}

// A LOAD reads each sector when it gets there, as a drive does: a sector of the file a block
// write changed between two read requests is read with its new bytes, whatever the server read
// ahead of it before the write.
TEST_F(DirectAccess, ALoadReadsWhatABlockWriteLeft)
{
    for (const kind& k : kinds) {
        SCOPED_TRACE(name(k));
        enter(k);
        const d64::image d = d64::readfile(path(k));
        const auto game = d64::entries(d)[0]; // a copy: entries() gives a new list
        const std::string first = sector(d, game.track, game.sector);
        const int t = static_cast<unsigned char>(first[0]), s = static_cast<unsigned char>(first[1]);
        ASSERT_NE(t, 0) << "GAME spans more than a sector";
        filespec spec{};
        std::strcpy(reinterpret_cast<char*>(spec.name), "GAME");
        std::strcpy(reinterpret_cast<char*>(spec.type), "*");
        spec.mode = 'R';
        char image[hostpathsize];
        currentpath(image);
        ASSERT_EQ(opsfor(image).open(0, image, spec, false).status, openreply::opened);
        EXPECT_EQ(read(0, 254), first.substr(2));
        // The second sector anew: its link kept, its data another pattern.
        const std::string second = sector(d, t, s).substr(0, 2) + pattern(254, 5);
        ASSERT_EQ(open(2, "#"), 0x00);
        EXPECT_EQ(run("B-P 2 0"), ok);
        write(2, second);
        EXPECT_EQ(run("U2 2 0 " + std::to_string(t) + " " + std::to_string(s)), ok);
        EXPECT_EQ(read(0, 254), second.substr(2)) << "the sector as the block write left it";
        EXPECT_EQ(read(0, 254), files[0].content.substr(2 * 254, 254)) << "and the file goes on";
        closechannel(0);
        closechannel(2);
        EXPECT_EQ(run("CD_"), ok);
    }
}

// The drive's memory: M-W stores, M-R gives the bytes on channel 15's next read and then the
// status line again; the buffers are the direct-access buffers, so M-W and U2 write a sector,
// U1 and M-R read one. Outside the RAM every address reads 0x00; M-E is never done.
TEST_F(DirectAccess, DriveMemory)
{
    enter(kinds[0]);
    using namespace std::string_literals;
    auto channel15 = [](std::uint16_t length) { return read(15, length); };
    bindcommandchannel();

    EXPECT_EQ(run("M-W\x00\x05\x05\x00\x01\r\xFF\x0D"s), ok);
    run("M-R\x00\x05\x05"s);
    unsigned char status = 0;
    EXPECT_EQ(read(15, 5, &status), "\x00\x01\r\xFF\x0D"s);
    EXPECT_EQ(status, readreply::endedexactly);
    EXPECT_EQ(channel15(64), ok) << "the status line comes back";
    // Read in pieces, the bytes go on where the last read stopped, and the status line after them.
    run("M-R\x00\x05\x05"s);
    EXPECT_EQ(read(15, 2, &status), "\x00\x01"s);
    EXPECT_EQ(status, readreply::more);
    EXPECT_EQ(read(15, 2, &status), "\r\xFF"s);
    EXPECT_EQ(status, readreply::more);
    EXPECT_EQ(read(15, 2, &status), "\x0D"s);
    EXPECT_EQ(status, readreply::endpassed);
    EXPECT_EQ(channel15(64), ok);

    struct row {
        std::string command;
        std::string bytes;
    };
    driveram[0x07FE] = 0xA5, driveram[0x07FF] = 0x5A, driveram[0] = 0x11, driveram[1] = 0x22;
    const row rows[] = {
        {"M-R\x00\x05"s, "\x00"s},                        // no count: one byte
        {"M-R\x01\x05\x02"s, "\x01\r"s},
        {"M-R\xFF\x07\x01"s, "\x5A"s},                    // the RAM's last byte
        {"M-R\x00\x08\x01"s, "\x00"s},                    // the first address past it
        {"M-R\xFE\x07\x02"s, "\xA5\x5A"s},                // up to the last byte
        {"M-R\xFF\x07\x02"s, "\x5A\x00"s},                // one byte past it
        {"M-R\xFF\x07\x03"s, "\x5A\x00\x00"s},            // past the RAM's end
        {"M-R\xC6\xE5\x01"s, "\x00"s},                    // ROM: no drive's bytes
        {"M-R\xFE\xFF\x04"s, "\x00\x00\x11\x22"s},        // and round past 0xFFFF into RAM
        {"M-R\xFF\xFF\x02"s, "\x00\x11"s},
        {"M-R\x00\x05\x00"s, std::string(reinterpret_cast<const char*>(driveram.data() + 0x0500), 256)},
        {"M-R"s, std::string(1, static_cast<char>(driveram[0]))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command.substr(0, 3) + " " + std::to_string(r.command.size()));
        run(r.command);
        EXPECT_EQ(channel15(300), r.bytes);
        EXPECT_EQ(channel15(300), ok);
    }
    // Written to channel 15 as a program writes it: the carriage return that ends the line is
    // dropped, but one that is the last counted data byte is stored.
    struct written {
        std::string block;
        std::string stored;
    };
    const written blocks[] = {
        {"M-W\x20\x00\x02\x41\x0D"s, "\x41\x0D"s},
        {"M-W\x20\x00\x02\x42\x0D\r"s, "\x42\x0D"s},
        {"M-W\x20\x00\x01\x43\r"s, "\x43\x0D"s}, // the line's end: the byte after stays as it was
    };
    for (const auto& w : blocks) {
        SCOPED_TRACE(std::to_string(w.block.size()) + " bytes written");
        const auto* data = reinterpret_cast<const unsigned char*>(w.block.data());
        ASSERT_TRUE(commandchannelkind.write(15, data, w.block.size()));
        commandchannelkind.writeanswered(15);
        EXPECT_EQ(statusline(), ok);
        run("M-R\x20\x00\x02"s);
        EXPECT_EQ(channel15(2), w.stored);
    }

    // At the RAM's edges, from both sides: a byte goes where its address is in the RAM and
    // nowhere else; the RAM's other bytes stay as they were.
    struct stored {
        std::string command;
        std::vector<std::pair<unsigned, unsigned char>> bytes; // address and byte afterwards
    };
    const stored edges[] = {
        {"M-W\xFF\x07\x01\x77"s, {{0x07FF, 0x77}}},
        {"M-W\x00\x08\x01\x66"s, {}},
        {"M-W\xFE\x07\x03\x01\x02\x03"s, {{0x07FE, 0x01}, {0x07FF, 0x02}}},
        {"M-W\x00\x00\x01\x44"s, {{0x0000, 0x44}}},
        {"M-W\xFF\xFF\x02\x04\x05"s, {{0x0000, 0x05}}},
    };
    for (const auto& e : edges) {
        SCOPED_TRACE(std::to_string(e.command.size()) + " bytes of M-W");
        auto expected = driveram;
        for (auto [address, value] : e.bytes)
            expected[address] = value;
        EXPECT_EQ(run(e.command), ok);
        EXPECT_TRUE(driveram == expected) << "a byte went elsewhere";
    }

    // More data bytes counted than the command carries: only those it carries are stored.
    EXPECT_EQ(run("M-W\x10\x00\x03\x41\x42"s), ok);
    run("M-R\x10\x00\x03"s);
    EXPECT_EQ(channel15(3), "AB\x00"s);

    // M-W into buffer 2 and U2 write those bytes; U1 and M-R read a sector's bytes.
    ASSERT_EQ(open(2, "#2"), 0x00);
    EXPECT_EQ(run("U1 2 0 1 0"), ok);
    EXPECT_EQ(run("M-W\x00\x05\x04WXYZ"s), ok);
    EXPECT_EQ(run("U2 2 0 34 5"), ok);
    d64::image d = d64::readfile(path(kinds[0]));
    EXPECT_EQ(sector(d, 34, 5), "WXYZ" + sector(d, 1, 0).substr(4));
    EXPECT_EQ(run("U1 2 0 18 0"), ok);
    run("M-R\x00\x05\x00"s);
    EXPECT_EQ(channel15(256), sector(d, 18, 0));

    newlog();
    EXPECT_EQ(run("M-E\x00\x05"s), "31, UNKNOWN COMMAND,000,000,000\r");
    EXPECT_EQ(newlog(), "Memory execute 0500, not run: 31, UNKNOWN COMMAND,000,000,000\n");
    EXPECT_EQ(run("M-X\x00\x05"s), "31, UNKNOWN COMMAND,000,000,000\r");
}

// One log line per command, after its outcome.
TEST_F(DirectAccess, LogLines)
{
    using namespace std::string_literals;
    enter(kinds[0]);
    ASSERT_EQ(open(2, "#"), 0x00);
    struct row {
        std::string command;
        const char* log;
    };
    const row rows[] = {
        {"U1 2 0 18 0", "Block read [2] 18/0\n"},
        {"B-R 2 0 36 0", "Block read [2] 36/0: 66, ILLEGAL TRACK OR SECTOR,036,000,000\n"},
        {"U2 2 0 34 0", "Block write [2] 34/0\n"},
        {"B-W 3 0 34 0", "Block write [3] 34/0: 70, NO CHANNEL,000,000,000\n"},
        {"B-P 2 9", "Block pointer [2] 9\n"},
        {"B-A 0 34 1", "Block allocate 34/1\n"},
        {"B-F 0 34 1", "Block free 34/1\n"},
        {"B-E 2 0 34 1", "Block execute [2] 34/1, not run: 31, UNKNOWN COMMAND,000,000,000\n"},
        {"U1 2 X", "Block read: 30, SYNTAX ERROR,000,000,000\n"},
        {"M-R\x00\x03\x02"s, "Memory read 0300 2\n"},
        {"M-W\x10\x00\x02\x00\x00"s, "Memory write 0010 2\n"},
    };
    for (const auto& r : rows) {
        newlog();
        run(r.command);
        EXPECT_EQ(newlog(), r.log) << r.command;
    }
}

} // namespace
