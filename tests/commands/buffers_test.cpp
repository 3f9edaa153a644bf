// Buffers and P as a 1541 keeps them: where the buffer pointer stands after the open and after
// each block command, judged by the sector bytes the tests' own reading of the image file finds
// (tests/support/d64check.h); and P's binary parameters taken by place, a carriage return among
// them a parameter, judged by where the byte written lands in the relative file's host file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "drive/directaccess.h"
#include "drive/dirops.h"
#include "drive/relfile.h"
#include "state/channels.h"
#include "state/status.h"
#include "tests/support/d64check.h"
#include "tests/support/hosttree.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string ok = "00, OK,000,000,000\r";

std::string statusline() { return {reinterpret_cast<const char*>(buffer[errorchannel].data()), buffbytes[errorchannel]}; }

// What every buffer holds before a sequence: the drive's RAM keeps what was there, and the
// sectors written show which bytes the sequence left alone.
std::string old(unsigned buffer)
{
    std::string d(bufferbytes, '\0');
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<char>(0x80 + ((i * 7 + buffer * 31) & 0x7F));
    return d;
}

class Buffers : public HostTree {
protected:
    void SetUp() override
    {
        HostTree::SetUp();
        currentimage[0] = 0;
        for (int channel = 0; channel < nchannels; ++channel)
            closechannel(channel);
        bindcommandchannel();
    }
    void TearDown() override
    {
        for (int channel = 0; channel < nchannels; ++channel)
            closechannel(channel);
        HostTree::TearDown();
    }
    static void closechannel(int channel)
    {
        channelmode[channel]->close(channel);
        channelmode[channel] = &closedchannel;
    }

    // Written to channel 15 as a program's PRINT#15 writes it, the line's end and all.
    static std::string send(const std::string& block)
    {
        EXPECT_TRUE(commandchannelkind.write(errorchannel, reinterpret_cast<const unsigned char*>(block.data()), block.size()));
        commandchannelkind.writeanswered(errorchannel);
        return statusline();
    }
    static void write(int channel, const std::string& data)
    {
        EXPECT_TRUE(channelmode[channel]->write(channel, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        channelmode[channel]->writeanswered(channel);
    }
    static std::string read(int channel, std::uint16_t length)
    {
        const unsigned char* data = nullptr;
        unsigned char end = 0;
        std::size_t count = channelmode[channel]->read(channel, length, data, end);
        std::string got(reinterpret_cast<const char*>(data), count);
        channelmode[channel]->readanswered(channel);
        return got;
    }
};

// The 1541 user's manual's random file and its neighbours, step by step on channel 2: the open
// leaves the pointer at byte 1, so PRINT#'s data starts there and B-W's count in byte 0 is the
// pointer less one (at least 1; 255 for a pointer wrapped to 0); after B-W the pointer stands at
// byte 1 again; U2 writes the buffer as it is, byte 0 and all. Each command is answered 00.
TEST_F(Buffers, TheManualsSequencesLeaveTheirBytesInTheSectors)
{
    const fs::path image = fs::path(top) / "disk.d64";
    ASSERT_TRUE(d64::make(image, {{"notes", "SEQ", "NOTES\r"}}));
    ASSERT_EQ(send("CD:DISK\r"), ok);
    const d64::image blank = d64::readfile(image);
    for (int s : {5, 6})
        ASSERT_TRUE(d64::isfree(blank, 34, s));

    struct step {
        char op; // 'W' a write of text; 'C' the command, sent with its return; 'R' a read of 256 giving text
        std::string text;
    };
    struct sectorbytes {
        int sector; // on track 34
        std::size_t at;
        std::string bytes; // over buffer 0's old bytes
    };
    struct row {
        const char* what;
        std::vector<step> steps; // after OPEN 2,8,2,"#" (buffer 0) and its number read back
        std::vector<sectorbytes> written;
    };
    const std::string full = old(4).substr(1);
    const row rows[] = {
        {"PRINT#, B-W, B-R",
         {{'W', "HELLO\r"}, {'C', "B-W 2 0 34 5"}, {'C', "B-R 2 0 34 5"}, {'R', "HELLO\r"}},
         {{5, 0, "\x06HELLO\r"}}},
        {"reads after the buffer's number start at byte 1",
         {{'R', old(0).substr(1)}, {'C', "U2 2 0 34 5"}},
         {{5, 0, ""}}},
        {"the block after a B-W starts at byte 1 again",
         {{'W', "FIRST"}, {'C', "B-W:2,0,34,5"}, {'W', "SECOND"}, {'C', "B-W:2,0,34,6"},
          {'C', "B-R:2,0,34,5"}, {'R', "FIRST"}},
         {{5, 0, "\x05" "FIRST"}, {6, 0, "\x06SECOND"}}},
        {"PRINT#, U2, then U1 and B-R",
         {{'W', "DATA"}, {'C', "U2 2 0 34 5"},
          {'C', "U1 2 0 34 5"}, {'R', old(0).substr(0, 1) + "DATA" + old(0).substr(5)},
          {'C', "B-R 2 0 34 5"}, {'R', "DATA" + old(0).substr(5, static_cast<unsigned char>(old(0)[0]) - 4)}},
         {{5, 1, "DATA"}}},
        {"B-W with nothing written counts 1",
         {{'C', "B-W 2 0 34 5"}, {'C', "B-R 2 0 34 5"}, {'R', old(0).substr(1, 1)}},
         {{5, 0, "\x01"}}},
        {"one byte written counts 1",
         {{'W', "Z"}, {'C', "B-W 2 0 34 5"}, {'C', "B-R 2 0 34 5"}, {'R', "Z"}},
         {{5, 0, "\x01Z"}}},
        {"255 bytes written wrap the pointer to 0: 255",
         {{'W', full}, {'C', "B-W 2 0 34 5"}, {'C', "B-R 2 0 34 5"}, {'R', full}},
         {{5, 0, "\xFF" + full}}},
        {"B-P, PRINT#, B-W",
         {{'C', "B-P 2 20"}, {'W', "ABC"}, {'C', "B-W 2 0 34 5"},
          {'C', "B-R 2 0 34 5"}, {'R', old(0).substr(1, 19) + "ABC"}},
         {{5, 0, "\x16"}, {5, 20, "ABC"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        d64::writefile(image, blank);
        for (unsigned b = 0; b < nbuffers; ++b)
            std::memcpy(bufferbytesof(static_cast<int>(b)), old(b).data(), bufferbytes);
        ASSERT_EQ(opendirect(2, reinterpret_cast<const unsigned char*>("#")).status, 0x00);
        EXPECT_EQ(read(2, 256), "\x00"s);
        for (const auto& st : r.steps) {
            SCOPED_TRACE(std::string(1, st.op) + " " + st.text.substr(0, 12));
            if (st.op == 'W')
                write(2, st.text);
            else if (st.op == 'C')
                EXPECT_EQ(send(st.text + "\r"), ok);
            else
                EXPECT_EQ(read(2, 256), st.text);
        }
        closechannel(2);
        // The image as it must be: each sector written holds buffer 0's old bytes with the
        // sequence's over them; nothing else changed.
        d64::image expected = blank;
        std::vector<int> done;
        for (const auto& w : r.written) {
            std::uint8_t* at = expected.data() + d64::offset(34, w.sector);
            if (std::find(done.begin(), done.end(), w.sector) == done.end()) {
                std::memcpy(at, old(0).data(), bufferbytes);
                done.push_back(w.sector);
            }
            std::memcpy(at + w.at, w.bytes.data(), w.bytes.size());
        }
        const d64::image after = d64::readfile(image);
        for (int s : {5, 6}) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(d64::at(after, 34, s)), 256),
                      std::string(reinterpret_cast<const char*>(d64::at(expected, 34, s)), 256))
                << "34/" << s;
        }
        EXPECT_TRUE(after == expected) << "a sequence changed more than its sectors";
    }
}

// P's four parameters by place, every one of them 0x0D, sent with and without the return that
// ends a PRINT#15 line: a 0x0D in a parameter's place is that parameter (channel 13, record low
// or high 13, byte 13), and only a return after the fourth is the line's end. The relative file
// (records of 16 bytes) is open on channel 13, which 0x6D (96 + 13) names too; the byte written
// after the P lands at its record and byte of the host file.
TEST_F(Buffers, PositionTakesItsParametersByPlace)
{
    struct place {
        unsigned record, byte;
    };
    struct row {
        std::string parameters; // after the P
        place bare, ended;      // sent as they are; with a return after them
    };
    const row rows[] = {
        {"\x0D\x01\x00\x01"s, {1, 1}, {1, 1}},
        {"\x6D\x0D\x00\x02"s, {13, 2}, {13, 2}},
        {"\x6D\x05\x0D\x01"s, {5 + 13 * 256, 1}, {5 + 13 * 256, 1}},
        {"\x6D\x01\x00\x0D"s, {1, 13}, {1, 13}},
        {"\x0D\x0D\x0D\x0D"s, {13 + 13 * 256, 13}, {13 + 13 * 256, 13}},
        // Fewer than four: the return stands in the next parameter's place and is that parameter.
        {"\x6D\x05\x0D"s, {5 + 13 * 256, 1}, {5 + 13 * 256, 13}},
        {"\x6D\x02\x00"s, {2, 1}, {2, 13}},
        {"\x0D"s, {1, 1}, {13, 1}},
    };
    constexpr unsigned length = 16;
    constexpr int channel = 13;
    for (const auto& r : rows) {
        for (bool ended : {false, true}) {
            const place want = ended ? r.ended : r.bare;
            SCOPED_TRACE(testing::PrintToString(r.parameters) + (ended ? " and a return" : ""));
            closechannel(channel);
            for (const auto& e : fs::directory_iterator(top))
                fs::remove(e.path());
            filespec spec{};
            std::strcpy(reinterpret_cast<char*>(spec.name), "DATA");
            std::strcpy(reinterpret_cast<char*>(spec.type), "*");
            spec.relative = true;
            spec.recordlength = length;
            ASSERT_NE(hostdir.open(channel, "", spec, false).status, openreply::failed);
            ASSERT_EQ(channelmode[channel], &relfilechannel);

            send("P" + r.parameters + (ended ? "\r" : ""));
            write(channel, "X");
            closechannel(channel);

            std::vector<fs::path> made;
            for (const auto& e : fs::directory_iterator(top))
                made.push_back(e.path());
            ASSERT_EQ(made.size(), 1u);
            std::ifstream in(made[0], std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), {}};
            constexpr std::size_t header = 26;
            EXPECT_EQ(bytes.size(), header + length * want.record) << "records";
            const std::size_t at = header + length * (want.record - 1) + (want.byte - 1);
            ASSERT_LT(at, bytes.size());
            EXPECT_EQ(bytes[at], 'X') << "record " << want.record << " byte " << want.byte;
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'X'), 1);
        }
    }
}

} // namespace
