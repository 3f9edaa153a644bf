// The channel of a relative file over a storage kept in memory: positioning, what a read of a
// record delivers, how a write fills one, and extending the file past its last record.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drive/channelkinds.h"
#include "drive/drive.h"
#include "drive/relfile.h"
#include "state/status.h"

namespace {

using namespace std::string_literals;

// The file: its record bytes, how many records it may grow to, and a failure to inject.
struct memoryfile {
    std::vector<unsigned char> bytes;
    unsigned recordlength = 0;
    std::uint32_t capacity = 0;
} file;

bool memread(int, std::uint32_t offset, unsigned char* out, std::size_t count)
{
    if (offset + count > file.bytes.size())
        ADD_FAILURE() << "read past the records: " << offset << "+" << count;
    std::memcpy(out, file.bytes.data() + offset, count);
    return true;
}

bool memwrite(int, std::uint32_t offset, const unsigned char* data, std::size_t count)
{
    if (offset + count > file.bytes.size()) {
        ADD_FAILURE() << "write past the records: " << offset << "+" << count;
        return false;
    }
    std::memcpy(file.bytes.data() + offset, data, count);
    return true;
}

bool memextend(int, std::uint32_t wanted, std::uint32_t& records)
{
    if (wanted > file.capacity) {
        seterror(dos::filetoolarge, 0);
        return false;
    }
    while (file.bytes.size() < std::size_t{wanted} * file.recordlength) {
        file.bytes.push_back(0xFF);
        file.bytes.insert(file.bytes.end(), file.recordlength - 1, 0x00);
    }
    records = wanted;
    return true;
}

int closes = 0;
void memclose(int) { ++closes; }

constexpr relstorage memory = {memread, memwrite, memextend, memclose};

constexpr unsigned untouched = 99; // the status code put there before each step

unsigned statuscode()
{
    return static_cast<unsigned>((buffer[errorchannel][0] - '0') * 10 + (buffer[errorchannel][1] - '0'));
}

// One step on channel 3: 'P' record, position; 'R' a read request of length answered whole,
// 'r' one whose reply was cut off; 'W' a write request of bytes.
struct step {
    char op;
    unsigned record = 0, position = 0; // P; the length of R
    std::string bytes = "";            // R: delivered; W: written
    unsigned char reply = 0;           // R: the status byte; W: 1 accepted, 0 refused
    unsigned status = untouched;       // the error channel's code after the step
};

struct relcase {
    const char* what;
    unsigned recordlength;
    std::string before; // the records at the start
    std::uint32_t capacity;
    std::vector<step> steps;
    std::string after; // the records at the end
};

constexpr unsigned char more = readreply::more, exact = readreply::endedexactly, passed = readreply::endpassed;

const std::string two = "AB\0\0CD\0\0"s; // two records of four bytes

const relcase cases[] = {
    {"record 0 is record 1, reads go record by record, then 50 past the last",
     4, two, 2,
     {{'P', 0, 0, "", 0, 0}, {'R', 0, 0, "AB", passed}, {'R', 0, 0, "CD", passed},
      {'R', 0, 0, "", passed, dos::recordnotpresent}},
     two},
    {"position 0 is 1; a position within the record reads from there",
     4, two, 2,
     {{'P', 2, 0, "", 0, 0}, {'R', 0, 0, "CD", passed}, {'P', 2, 2, "", 0, 0}, {'R', 0, 0, "D", passed},
      {'P', 1, 4, "", 0, 0}, {'R', 0, 0, "\0"s, passed}, {'R', 0, 0, "CD", passed}},
     two},
    {"a position past the record's length is 51 and stands on the record's first byte",
     4, two, 2,
     {{'P', 2, 5, "", 0, dos::recordoverflow}, {'R', 0, 0, "CD", passed}},
     two},
    {"short reads go on in the record; the end status comes at its last byte",
     4, "ABC\0WXYZ"s, 2,
     {{'R', 2, 0, "AB", more}, {'R', 1, 0, "C", exact}, {'R', 4, 0, "WXYZ", exact}},
     "ABC\0WXYZ"s},
    {"a read the link cut off has taken its bytes, as every channel's read",
     4, two, 2,
     {{'r', 1, 0, "A", more}, {'R', 1, 0, "B", exact}, {'r', 0, 0, "CD", passed}, {'R', 0, 0, "", passed, dos::recordnotpresent}},
     two},
    {"a record of 0x00 bytes reads as one byte",
     3, "\0\0\0"s, 1,
     {{'R', 0, 0, "\0"s, passed}},
     "\0\0\0"s},
    {"a write fills the record from the position with 0x00 and moves to the next record",
     4, "ABCDEFGH", 2,
     {{'W', 0, 0, "X", 1, 0}, {'R', 0, 0, "EFGH", passed}, {'P', 2, 2, "", 0, 0}, {'W', 0, 0, "YZ", 1, 0},
      {'P', 1, 0, "", 0, 0}, {'R', 0, 0, "X", passed}},
     "X\0\0\0EYZ\0"s},
    {"what does not fit is dropped with 51; the next write goes to the next record",
     4, two, 2,
     {{'P', 1, 3, "", 0, 0}, {'W', 0, 0, "123", 1, dos::recordoverflow}, {'W', 0, 0, "456789", 1, dos::recordoverflow}},
     "AB12"s + "4567"},
    {"an empty block changes nothing and stays on the record",
     4, two, 2,
     {{'W', 0, 0, "", 1}, {'R', 0, 0, "AB", passed}},
     two},
    {"the last record, then 50 past it; a read there stays there",
     4, two, 2,
     {{'P', 2, 1, "", 0, 0}, {'R', 0, 0, "CD", passed}, {'P', 3, 1, "", 0, dos::recordnotpresent},
      {'R', 0, 0, "", passed, dos::recordnotpresent}, {'R', 0, 0, "", passed, dos::recordnotpresent}},
     two},
    {"a write past the last record extends the file with 0xFF records; they read as one 0xFF byte",
     4, two, 8,
     {{'P', 5, 2, "", 0, dos::recordnotpresent}, {'W', 0, 0, "Q", 1, 0}, {'P', 3, 0, "", 0, 0},
      {'R', 0, 0, "\xFF", passed}, {'R', 0, 0, "\xFF", passed}, {'R', 0, 0, "\xFFQ", passed},
      {'R', 0, 0, "", passed, dos::recordnotpresent}},
     two + "\xFF\0\0\0\xFF\0\0\0\xFFQ\0\0"s},
    {"writing on after the last record extends it one record at a time",
     2, "ab", 3,
     {{'W', 0, 0, "cd", 1, 0}, {'W', 0, 0, "ef", 1, 0}, {'W', 0, 0, "gh", 1, 0}, {'W', 0, 0, "ij", 0, dos::filetoolarge}},
     "cdefgh"},
    {"no room: 52 and the file as it was",
     4, two, 3,
     {{'P', 4, 0, "", 0, dos::recordnotpresent}, {'W', 0, 0, "Q", 0, dos::filetoolarge}, {'P', 2, 0, "", 0, 0},
      {'R', 0, 0, "CD", passed}},
     two},
    {"a record of one byte: position 2 is past it",
     1, "xy", 2,
     {{'P', 2, 2, "", 0, dos::recordoverflow}, {'R', 0, 0, "y", passed}, {'W', 0, 0, "", 1},
      {'R', 0, 0, "", passed, dos::recordnotpresent}},
     "xy"},
    {"the P command's last record is the last a file can have",
     1, "a", 65535,
     {{'P', 65535, 0, "", 0, dos::recordnotpresent}, {'W', 0, 0, "z", 1, 0}, {'W', 0, 0, "y", 0, dos::filetoolarge}},
     "a" + std::string(65533, '\xFF') + "z"},
    {"a record of 254 bytes read in full",
     254, std::string(253, 'r') + "s", 1,
     {{'R', 254, 0, std::string(253, 'r') + "s", exact}},
     std::string(253, 'r') + "s"},
};

TEST(RelativeChannel, PositionReadWriteExtend)
{
    constexpr int channel = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.bytes.assign(c.before.begin(), c.before.end());
        file.recordlength = c.recordlength;
        file.capacity = c.capacity;
        relbind(channel, memory, c.recordlength, static_cast<std::uint32_t>(c.before.size() / c.recordlength));
        ASSERT_EQ(channelmode[channel], &relfilechannel);
        int n = 0;
        for (const auto& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++n) + " " + s.op);
            seterror(untouched, 0);
            const channelkind& kind = *channelmode[channel];
            if (s.op == 'P') {
                EXPECT_TRUE(kind.position(channel, s.record, s.position));
            } else if (s.op == 'R' || s.op == 'r') {
                const unsigned char* data = nullptr;
                unsigned char reply = 0xEE;
                std::size_t count = kind.read(channel, static_cast<std::uint16_t>(s.record), data, reply);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), count), s.bytes);
                EXPECT_EQ(reply, s.reply);
                if (s.op == 'R')
                    kind.readanswered(channel);
            } else {
                bool accepted = kind.write(channel, reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size());
                kind.writeanswered(channel);
                EXPECT_EQ(accepted, s.reply == 1);
            }
            EXPECT_EQ(statuscode(), s.status);
        }
        EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), c.after);
        int before = closes;
        channelmode[channel]->close(channel);
        EXPECT_EQ(closes, before + 1);
        channelmode[channel] = &closedchannel;
    }
}

} // namespace

namespace {

// P through the command interpreter: which channel it reaches, the record and byte it sets,
// and what it answers for a channel without a relative file.
TEST(RelativeChannel, PositionCommand)
{
    struct row {
        const char* what;
        std::string command; // as written to channel 15, binary bytes and all
        unsigned status;
        std::string read; // channel 2's next read, when status leaves it a relative file
    };
    const row rows[] = {
        {"secondary address plus 96", "P\x62\x02\x00"s, 0, "CD"},
        {"the channel itself", "P\x02\x02\x00\x02"s, 0, "D"},
        {"only the low four bits of the channel count", "P\x42\x01\x00"s, 0, "AB"},
        {"record 0 and position 0 count as 1", "P\x62\x00\x00\x00"s, 0, "AB"},
        {"the high byte counts: record 257", "P\x62\x01\x01"s, dos::recordnotpresent, ""},
        {"no high byte: record 2", "P\x62\x02"s, 0, "CD"},
        {"no record: record 1", "P\x62"s, 0, "AB"},
        {"a position past the record", "P\x62\x01\x00\x05"s, dos::recordoverflow, "AB"},
        {"bytes after the position are not looked at", "P\x62\x02\x00\x01\x07\x07"s, 0, "CD"},
        {"no channel byte", "P"s, dos::syntax, ""},
        {"a channel with nothing open", "P\x63\x01\x00"s, dos::nochannel, ""},
        {"a channel with a file that has no records", "P\x64\x01\x00"s, dos::typemismatch, ""},
        {"the command channel", "P\x6F\x01\x00"s, dos::typemismatch, ""},
    };
    constexpr int relchannel = 2, closed = 3, plain = 4;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        file.bytes.assign(two.begin(), two.end());
        file.recordlength = 4;
        file.capacity = 2;
        relbind(relchannel, memory, 4, 2);
        channelmode[closed] = &closedchannel;
        std::FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        hostbind(plain, stream, false);
        bindcommandchannel();
        // Somewhere else than where the command sends it.
        ASSERT_TRUE(relfilechannel.position(relchannel, 2, 4));
        seterror(untouched, 0);

        std::string text = r.command;
        commandchannel(reinterpret_cast<unsigned char*>(text.data()), text.size());
        EXPECT_EQ(statuscode(), r.status);
        if (!r.read.empty()) {
            const unsigned char* data = nullptr;
            unsigned char reply = 0;
            std::size_t count = channelmode[relchannel]->read(relchannel, 0, data, reply);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), count), r.read);
        }
        for (int channel : {relchannel, plain}) {
            channelmode[channel]->close(channel);
            channelmode[channel] = &closedchannel;
        }
    }
}

} // namespace

namespace {

TEST(RelativeChannel, OpenAnswers)
{
    struct row {
        bool relative;
        unsigned asked;
        bool found, isrel;
        unsigned filelength, status;
    };
    const row rows[] = {
        {true, 20, false, false, 0, 0},                    // a new file
        {true, 1, false, false, 0, 0},                     // the shortest record
        {true, 254, false, false, 0, 0},                   // the longest
        {true, 255, false, false, 0, dos::recordoverflow}, // longer than a sector's data
        {true, 0, false, false, 0, dos::recordnotpresent}, // ",L," with no length: nothing to create
        {true, 20, true, true, 20, 0},                     // the file as it is
        {true, 0, true, true, 20, 0},                      // ",L," alone opens it
        {false, 0, true, true, 20, 0},                     // so does its name alone
        {true, 21, true, true, 20, dos::recordnotpresent}, // another length
        {true, 255, true, true, 254, dos::recordnotpresent},
        {true, 20, true, false, 0, dos::typemismatch},     // a file of the name that is no relative file
        {true, 0, true, false, 0, dos::typemismatch},
        {false, 0, true, false, 0, 0},                     // no relative file asked for or found
        {false, 0, false, false, 0, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(relopenstatus(r.relative, r.asked, r.found, r.isrel, r.filelength), r.status)
            << r.relative << " " << r.asked << " " << r.found << " " << r.isrel << " " << r.filelength;
}

} // namespace
