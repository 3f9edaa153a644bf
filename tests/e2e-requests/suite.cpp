#include "tests/e2e-requests/suite.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/listing.h"
#include "client/requests.h"

namespace e2erequests {

namespace fs = std::filesystem;

namespace {

const std::string ok = "00, OK,000,000,000";
// The version macro is joined in as a string literal. PowerOnLineWholeThenReset expects 36 bytes
// with the carriage return, and the fixed text here takes 31 of them, so the version has to be
// four characters long.
const std::string poweron = "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000";

// The bytes go over unchanged, with no case or character conversion, so names must be given as the
// drive is to receive them, in upper case.
bytes petscii(std::string_view name) { return bytes(name.begin(), name.end()); }

// The term i * 31 alone would repeat every 256 bytes; i / 509 shifts it by one every 509 bytes, so
// that a lost or repeated block shows. Bytes 0 and 256 are both 0, but byte 512 is 1.
std::string pattern(std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + i / 509) & 0xFF);
    return data;
}

} // namespace

std::string text(const bytes& b) { return {b.begin(), b.end()}; }

std::string filecontent(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string testbytes(std::size_t size, unsigned seed)
{
    std::string d(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        d[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
    return d;
}

std::vector<std::string> listlines(const std::string& listing)
{
    std::vector<std::string> out;
    auto program = client::decodebasic(bytes(listing.begin(), listing.end()));
    if (program)
        for (const auto& line : program->lines)
            out.push_back(client::listline(line));
    return out;
}

// The result is the raw value of std::system, not an exit code: 0 means success, and on Linux an
// exit code of 1 arrives as 256. Callers should compare with 0 alone.
int shellstatus(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Finds the block count of a relative file in a directory listing, where it stands as the BASIC
// line number. The result is -1 when the listing does not decode or no line shows the name with
// type REL; a line with the name and another type is passed over.
int listedrelblocks(const std::string& listing, const std::string& name)
{
    auto program = client::decodebasic(bytes(listing.begin(), listing.end()));
    if (!program)
        return -1;
    const std::string quoted = '"' + name + '"';
    for (const auto& l : program->lines) {
        std::string_view rest = l.text;
        // On a line of blanks find_first_not_of gives npos, and remove_prefix must not take more
        // than the view holds; min turns that into removing everything.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        if (!rest.starts_with(quoted))
            continue;
        rest.remove_prefix(quoted.size());
        const std::size_t type = rest.find_first_not_of(' ');
        // At least one blank must follow the closing quote, and the type has to be exactly REL
        // once trailing blanks are cut. With three blanks, REL and two blanks, type is 3 and the
        // last non-blank is at 5, so 5 + 1 - 3 takes three characters.
        if (type != 0 && type != std::string_view::npos &&
            rest.substr(type, rest.find_last_not_of(' ') + 1 - type) == "REL")
            return static_cast<int>(l.number);
    }
    return -1;
}

void RequestsE2E::SetUp()
{
    // Set before a server starts, because a process inherits the umask of the one that starts it.
    // SaveCreatesAndReplacesHostFiles relies on it: 0666 less 022 is the 0644 it expects.
    umask(022);
    ASSERT_TRUE(s.start()) << s.errors() << s.log();
}

// Makes the entries in the order given, so a directory must come before the files in it. For kind
// 'l' the content is the target of the link, and a relative target counts from the directory of
// the link; a kind other than 'd' or 'l' makes a regular file.
void RequestsE2E::build(const e2e::server& on, const tree& t)
{
    for (const auto& e : t) {
        fs::path path = on.workpath(e.name);
        if (e.kind == 'd') {
            fs::create_directories(path);
        } else if (e.kind == 'l') {
            fs::create_symlink(e.content, path);
        } else {
            std::ofstream out(path, std::ios::binary);
            out << e.content;
        }
    }
}

// Puts the files in place before the server starts and hands ownership to the caller, who passes
// get() to the helpers as on. A failed start is recorded here and gives null, so the caller still
// has to stop on null.
std::unique_ptr<e2e::server> RequestsE2E::startwith(const tree& t)
{
    auto fresh = std::make_unique<e2e::server>(GetParam());
    build(*fresh, t);
    if (!fresh->start()) {
        ADD_FAILURE() << "the server did not start: " << fresh->errors();
        return nullptr;
    }
    return fresh;
}

// The tests expect 0x00 for a file opened to read or a relative file that exists, 0x04 for one
// opened to write or newly made, 0x06 for a refused name with the reason on the error channel, and
// 0x02 for channel 15.
std::optional<std::uint8_t> RequestsE2E::open(int channel, std::string_view name, bool crc, e2e::server* on)
{
    return client::openchannel((on ? on : &s)->link(), channel, petscii(name), crc);
}

std::optional<client::readreply> RequestsE2E::read(int channel, std::uint16_t length, bool crc, e2e::server* on)
{
    return client::readchannel((on ? on : &s)->link(), channel, length, crc);
}

// The reply has two stages: ack answers the request itself, and status answers the data block.
// When ack refuses the request no block is sent, and status stays empty.
std::optional<client::writereply> RequestsE2E::write(int channel, std::string_view data, bool crc, e2e::server* on)
{
    return client::writechannel((on ? on : &s)->link(), channel, petscii(data), crc);
}

bool RequestsE2E::close(int channel, bool crc, e2e::server* on)
{
    return client::closechannel((on ? on : &s)->link(), channel, crc) == 0x00;
}

// Only a lost link counts as a failure here; an error line is a normal result for the caller to
// compare. The line comes without the carriage return that a direct read of channel 15 delivers at
// its end.
std::string RequestsE2E::statusline(bool crc, e2e::server* on)
{
    client::session session{(on ? on : &s)->link(), crc};
    std::string line;
    EXPECT_NE(client::status(session, line), client::outcome::nolink);
    return line;
}

// Reads until a status other than read_more or an empty block. The data are added before the
// status is looked at, because the last block carries its bytes together with the end status. The
// limit of 1000 requests keeps a server that never reports the end from hanging the test; at 254
// bytes a request it allows 254000 bytes.
std::string RequestsE2E::readall(int channel, std::uint16_t length, bool crc, e2e::server* on)
{
    std::string all;
    for (int request = 0; request < 1000; ++request) {
        auto r = read(channel, length, crc, on);
        if (!r) {
            ADD_FAILURE() << "no reply to read " << request;
            break;
        }
        EXPECT_TRUE(r->crcgood);
        all += text(r->data);
        if (r->status != client::read_more || r->data.empty())
            break;
    }
    return all;
}

// Sends a finished frame and collects up to count bytes, or fewer when the timeout runs out.
// Asking for one byte more than expected proves that nothing follows: a count of 2 that yields one
// byte means the server fell silent after it.
bytes RequestsE2E::raw(const bytes& frame, std::size_t count, int timeoutms, e2e::server* on)
{
    client::link& l = (on ? on : &s)->link();
    bytes answer;
    if (!client::sendframe(l, frame) || !l.send())
        return answer;
    l.settimeout(timeoutms);
    std::uint8_t byte = 0;
    while (answer.size() < count && l.get(byte))
        answer.push_back(byte);
    // The link is shared with the requests that follow, and a short timeout left on it could cut
    // off their slower replies.
    l.settimeout(2000);
    return answer;
}

std::string RequestsE2E::content(std::string_view name, e2e::server* on) const
{
    return filecontent((on ? on : &s)->workpath(name));
}

// --- LOAD ---------------------------------------------------------------------------------

TEST_P(RequestsE2E, LoadFindsRegularFilesByPattern)
{
    // The server is already running and has to find these files at its next request. G* fits both
    // game.prg and the directory gdir, and SUB names just a directory, so a directory taken for a
    // file would show in either case.
    build(s, {{"game.prg", 'f', "GAME.PRG"}, {"data.seq", 'f', "DATA.SEQ"}, {"gdir", 'd', ""}, {"sub", 'd', ""}});
    struct loadcase {
        const char* name;
        std::uint8_t statusbyte;
        std::string line;
        const char* data;
    };
    const loadcase cases[] = {
        {"GAME", 0x00, ok, "GAME.PRG"},
        {"DATA", 0x00, ok, "DATA.SEQ"},
        {"G*", 0x00, ok, "GAME.PRG"}, // not the directory
        {"SUB", 0x06, "62, FILE NOT FOUND,000,000,000", nullptr},
        {"", 0x06, "34, SYNTAX ERROR,000,000,000", nullptr},
    };
    for (bool crc : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string("'") + c.name + (crc ? "', CRC form" : "', plain form"));
            EXPECT_EQ(open(0, c.name, crc), c.statusbyte);
            EXPECT_EQ(statusline(crc), c.line);
            if (c.data) {
                EXPECT_EQ(readall(0, 254, crc), c.data);
            }
            // The close is expected to answer 0x00 after a refused open too.
            EXPECT_TRUE(close(0, crc));
        }
    }
}

// Needs a host whose directory reading sees symbolic links as links.
TEST_P(RequestsE2E, LoadSkipsSymbolicLinks)
{
    // rfind with position 0 looks at the start of the string alone, so this tests for the prefix
    // "wine".
    if (GetParam().name.rfind("wine", 0) == 0)
        GTEST_SKIP() << "a Windows program under Wine sees a host link as the file it points to";
    build(s, {{"game.prg", 'f', "GAME.PRG"}, {"link.prg", 'l', "game.prg"}, {"glink", 'l', "game.prg"}});
    EXPECT_EQ(open(0, "LINK", false), 0x06);
    EXPECT_EQ(statusline(false), "62, FILE NOT FOUND,000,000,000");
    EXPECT_EQ(open(0, "G*", true), 0x00);
    EXPECT_EQ(readall(0, 254, true), "GAME.PRG");
}

// Pins down the three status values at the end of a file: 0x00 while bytes remain, 0x40 when the
// request ends exactly on the last byte, and 0x42 when it asks for more than is left. Of the three
// bytes, a request for 5 gives 0x42, one for 3 gives 0x40, and 2 followed by 1 gives 0x00 and then
// 0x40.
TEST_P(RequestsE2E, ThreeByteFileStatuses)
{
    build(s, {{"abc.prg", 'f', "ABC"}});
    struct step {
        std::uint16_t length;
        const char* data;
        std::uint8_t status;
    };
    const std::vector<std::vector<step>> sequences = {
        {{5, "ABC", 0x42}},
        {{3, "ABC", 0x40}},
        {{2, "AB", 0x00}, {1, "C", 0x40}},
    };
    for (bool crc : {false, true}) {
        for (const auto& steps : sequences) {
            SCOPED_TRACE(std::string(crc ? "CRC form, " : "plain form, ") + "first length " +
                         std::to_string(steps[0].length));
            ASSERT_EQ(open(0, "ABC", crc), 0x00);
            for (const auto& st : steps) {
                auto r = read(0, st.length, crc);
                ASSERT_TRUE(r);
                EXPECT_TRUE(r->crcgood);
                EXPECT_EQ(text(r->data), st.data);
                EXPECT_EQ(r->status, st.status);
            }
            EXPECT_TRUE(close(0, crc));
        }
    }
    // The CRC-form reply byte for byte: acknowledgement, count, data, CRC 0x58, status.
    ASSERT_EQ(open(0, "ABC", false), 0x00);
    // The request names channel 0 and length 3, low byte first. The count in the reply is the
    // one's complement of the number of bytes, also low byte first: 0xFFFF - 3 is 0xFFFC, sent as
    // 0xFC 0xFF.
    EXPECT_EQ(raw(client::buildframe(client::cmd_read, bytes{0x00, 0x03, 0x00}, true), 8),
              (bytes{0x00, 0xFC, 0xFF, 0x41, 0x42, 0x43, 0x58, 0x40}));
    // At the end the block is empty: the count field 0xFFFF and no data.
    EXPECT_EQ(raw(client::buildframe(client::cmd_read, bytes{0x00, 0x03, 0x00}, false), 4),
              (bytes{0x00, 0xFF, 0xFF, 0x42}));
}

TEST_P(RequestsE2E, LargeFileReadBackIntact)
{
    // More than three of the largest requests can carry: 3 * 65535 is 196605, which leaves 3395
    // bytes for a fourth.
    const std::string data = pattern(200000);
    build(s, {{"big.prg", 'f', data}});
    for (bool crc : {false, true}) {
        for (std::uint16_t length : {std::uint16_t{65535}, std::uint16_t{0}}) {
            SCOPED_TRACE(std::string(crc ? "CRC form" : "plain form") + ", length " + std::to_string(length));
            ASSERT_EQ(open(0, "BIG", crc), 0x00);
            std::string back = readall(0, length, crc);
            EXPECT_EQ(back.size(), data.size());
            // Compared inside EXPECT_TRUE, so that a failure does not print 200000 bytes.
            EXPECT_TRUE(back == data) << "the data differ";
            EXPECT_TRUE(close(0, crc));
        }
    }
    ASSERT_TRUE(s.waitlog("Read [0] 0 bytes\n"));
}

// --- SAVE ---------------------------------------------------------------------------------

TEST_P(RequestsE2E, SaveCreatesAndReplacesHostFiles)
{
    struct savecase {
        const char* what;
        int channel;
        const char* name;
        std::uint8_t statusbyte;
        std::string line;
        const char* written; // the host file that holds the saved data, when created
    };
    // The files beforehand are game.prg and abz.prg. A replaced file keeps its host name game.prg,
    // while a new one gets a comma and its type. A*Z fits abz.prg and is refused as existing,
    // whereas A*B fits nothing and is refused as a bad new name. Without a colon after it, @
    // belongs to the name. Channel 1 writes in spite of the R.
    const savecase cases[] = {
        {"new file", 1, "NEW", 0x04, ok, "new,prg"},
        {"existing file", 1, "GAME", 0x06, "63, FILE EXISTS,000,000,000", nullptr},
        {"replace with drive", 1, "@0:GAME", 0x04, ok, "game.prg"},
        {"replace without drive", 1, "@:GAME", 0x04, ok, "game.prg"},
        {"@ is a plain character", 1, "@GAME", 0x04, ok, "@game,prg"},
        {"wildcard in a new name", 1, "A*B", 0x06, "33, SYNTAX ERROR,000,000,000", nullptr},
        {"wildcard matching a file", 1, "A*Z", 0x06, "63, FILE EXISTS,000,000,000", nullptr},
        {"sequential for writing", 2, "DATA,S,W", 0x04, ok, "data,seq"},
        {"no type for writing", 2, "DATA,,W", 0x06, "33, SYNTAX ERROR,000,000,000", nullptr},
        {"channel 1 always writes", 1, "NEWER,P,R", 0x04, ok, "newer,prg"},
    };
    for (bool crc : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (crc ? ", CRC form" : ", plain form"));
            // Each case gets its own server and directory, since a file saved by one case would
            // change the answer to the next.
            auto on = startwith({{"game.prg", 'f', "OLD"}, {"abz.prg", 'f', "ABZ"}});
            ASSERT_TRUE(on);
            EXPECT_EQ(open(c.channel, c.name, crc, on.get()), c.statusbyte);
            EXPECT_EQ(statusline(crc, on.get()), c.line);
            if (c.written) {
                auto w = write(c.channel, "SAVED", crc, on.get());
                ASSERT_TRUE(w);
                EXPECT_EQ(w->ack, 0x00);
                EXPECT_EQ(w->status, 0x00);
                EXPECT_TRUE(close(c.channel, crc, on.get()));
                EXPECT_EQ(content(c.written, on.get()), "SAVED");
                // lstat does not follow links, so the mode is that of the entry itself.
                struct stat st{};
                ASSERT_EQ(::lstat(on->workpath(c.written).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0644u);
            }
            // Unless the case replaces it, the old file must keep its content, after a refused
            // open as well.
            if (!c.written || std::string(c.written) != "game.prg") {
                EXPECT_EQ(content("game.prg", on.get()), "OLD");
            }
            EXPECT_EQ(content("abz.prg", on.get()), "ABZ");
        }
    }
}

// NEW is closed without a write and stays empty, while DATA gets 10 bytes. They are therefore
// listed with 0 and 1 blocks, which the listing carries as line numbers.
TEST_P(RequestsE2E, SavedFileListsAndReadsBack)
{
    ASSERT_EQ(open(2, "DATA,S,W", false), 0x04);
    ASSERT_TRUE(write(2, "SEQUENTIAL", true));
    ASSERT_TRUE(close(2, false));
    ASSERT_EQ(open(1, "NEW", true), 0x04);
    ASSERT_TRUE(close(1, true));

    // As LIST shows the directory: NEW and DATA with their types.
    ASSERT_EQ(open(0, "$", false), 0x00);
    std::string listing = readall(0, 254, false);
    ASSERT_TRUE(close(0, false));
    auto program = client::decodebasic(bytes(listing.begin(), listing.end()));
    ASSERT_TRUE(program);
    bool sawnew = false, sawdata = false;
    for (const auto& line : program->lines) {
        sawnew |= line.number == 0 && line.text.find("\"NEW\"") != std::string::npos &&
                  line.text.find("PRG") != std::string::npos;
        sawdata |= line.number == 1 && line.text.find("\"DATA\"") != std::string::npos &&
                   line.text.find("SEQ") != std::string::npos;
    }
    EXPECT_TRUE(sawnew && sawdata) << listing;

    struct readcase {
        int channel;
        const char* name;
        std::uint8_t statusbyte;
    };
    // On channel 2 DATA,W has the W where the type belongs, and no file is found. Channel 0 reads
    // even when the name asks for writing.
    const readcase reads[] = {{2, "DATA,S", 0x00}, {2, "DATA,S,R", 0x00}, {2, "DATA,W", 0x06}, {0, "DATA,S,W", 0x00}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(open(r.channel, r.name, false), r.statusbyte);
        if (r.statusbyte == 0x00) {
            EXPECT_EQ(readall(r.channel, 254, false), "SEQUENTIAL");
        } else {
            EXPECT_EQ(statusline(false), "62, FILE NOT FOUND,000,000,000");
        }
        EXPECT_TRUE(close(r.channel, false));
    }
}

// A SAVE onto a nearly full disk (a small tmpfs, mounted in a mount namespace of this test
// alone): the block the host takes only in part is refused and leaves nothing of itself, the
// error channel tells why, and once there is room again the next block follows the last
// acknowledged one.
TEST_P(RequestsE2E, RefusedBlockLeavesTheFileAsItWas)
{
    if (GetParam().name.rfind("wine", 0) == 0)
        GTEST_SKIP() << "Wine opens files in its wineserver, outside this test's mount namespace";
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a tmpfs";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace";
    e2e::server on(GetParam());
    fs::path disk = on.workpath("disk");
    fs::create_directory(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0);
    { std::ofstream(disk / "filler", std::ios::binary) << std::string(40000, 'F'); }
    ASSERT_TRUE(on.start()) << on.errors();
    client::session session{on.link(), false};
    std::string line;
    ASSERT_EQ(client::command(session, petscii("CD:DISK"), line), client::outcome::ok) << line;

    ASSERT_EQ(open(1, "BIG", false, &on), 0x04);
    std::string acknowledged;
    bool refused = false;
    // Blocks that are no whole number of pages, so that the host takes the last one in part.
    for (int block = 0; block < 20 && !refused; ++block) {
        std::string data = pattern(5000 + block).substr(block);
        auto w = write(1, data, block % 2 == 1, &on);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->ack, 0x00);
        ASSERT_TRUE(w->status);
        if (*w->status == 0x00)
            acknowledged += data;
        else
            refused = *w->status == 0x02;
    }
    ASSERT_TRUE(refused) << "the disk never filled";
    EXPECT_GT(acknowledged.size(), 0u);
    // Until its close the SAVE is under a hidden name beside its own.
    EXPECT_TRUE(filecontent(disk / ".fenneld-1-big,prg") == acknowledged) << "the file holds only acknowledged blocks";
    EXPECT_EQ(statusline(false, &on), "72, PARTITION FULL,000,000,000");
    EXPECT_EQ(on.count("Write failed: "), 1);

    fs::remove(disk / "filler");
    std::string last(3000, 'Z');
    auto w = write(1, last, true, &on);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 0x00);
    EXPECT_TRUE(close(1, false, &on));
    std::string ondisk = filecontent(disk / "big,prg");
    EXPECT_EQ(ondisk.size(), acknowledged.size() + last.size());
    EXPECT_TRUE(ondisk == acknowledged + last) << "the next acknowledged block follows the last one";
}

// LOAD and the listing see a link or a pipe as no file; a SAVE, with the replace flag or
// without it, must not write through one, nor wait on a pipe for a reader. Each is refused as
// a name that is taken, and the server answers the next request.
TEST_P(RequestsE2E, SaveDoesNotWriteThroughLinksNorWaitOnPipes)
{
    if (GetParam().name.rfind("wine", 0) == 0)
        GTEST_SKIP() << "a Windows program under Wine sees a host link as the file it points to";
    fs::path outside = s.dirs().root / "outside";
    { std::ofstream(outside, std::ios::binary) << "OUTSIDE"; }
    fs::path fifo = s.dirs().root / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(s.workpath("fifo,prg").c_str(), 0644), 0);
    fs::create_symlink(outside, s.workpath("game,prg"));
    fs::create_symlink(s.dirs().root / "nowhere", s.workpath("dangle,prg"));
    fs::create_symlink(fifo, s.workpath("pipe,prg"));
    fs::create_symlink(fifo, s.workpath("pipe,seq"));
    struct savecase {
        int channel;
        const char* name;
    };
    const savecase cases[] = {
        {1, "@0:GAME"}, {1, "@:GAME"}, {1, "GAME"},  {1, "@0:DANGLE"}, {1, "DANGLE"},
        {1, "@0:PIPE"}, {1, "PIPE"},   {1, "@0:FIFO"}, {2, "@0:PIPE,S,W"},
    };
    for (bool crc : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (crc ? ", CRC form" : ", plain form"));
            EXPECT_EQ(open(c.channel, c.name, crc), 0x06);
            EXPECT_EQ(statusline(crc), "63, FILE EXISTS,000,000,000");
        }
    }
    EXPECT_EQ(filecontent(outside), "OUTSIDE");
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.dirs().root / "nowhere")));
    for (const char* name : {"game,prg", "dangle,prg", "pipe,prg"})
        EXPECT_TRUE(fs::is_symlink(s.workpath(name))) << name;
    EXPECT_TRUE(fs::is_fifo(s.workpath("fifo,prg")));
}

// --- WRITE --------------------------------------------------------------------------------

TEST_P(RequestsE2E, WriteBlocksByteForByte)
{
    ASSERT_EQ(open(1, "NEW", false), 0x04);
    // The CRC form of a 3-byte write: header CRC 0x79, data CRC 0x34.
    bytes header = client::writeframe(1, 3, true);
    EXPECT_EQ(header, (bytes{0xD7, 0x01, 0x03, 0x00, 0x79, 0x00}));
    EXPECT_EQ(raw(header, 1), bytes{0x00});
    for (std::uint8_t b : bytes{0x41, 0x42, 0x43, 0x34, 0x00})
        ASSERT_TRUE(s.link().put(b));
    std::uint8_t status = 0xFF;
    ASSERT_TRUE(s.link().send() && s.link().get(status));
    EXPECT_EQ(status, 0x00);
    EXPECT_EQ(content(".fenneld-1-new,prg"), "ABC") << "acknowledged data are in the file before the close";
    EXPECT_FALSE(fs::exists(s.workpath("new,prg"))) << "under its own name only once it is closed";

    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC form" : "plain form");
        auto empty = write(1, "", crc);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->ack, 0x00);
        EXPECT_EQ(empty->status, 0x00);
        // A data block with a wrong CRC: refused, nothing written.
        if (crc) {
            bytes h = client::writeframe(1, 2, true);
            EXPECT_EQ(raw(h, 1), bytes{0x00});
            for (std::uint8_t b : bytes{'X', 'Y', 0x00, 0x00})
                ASSERT_TRUE(s.link().put(b));
            ASSERT_TRUE(s.link().send() && s.link().get(status));
            EXPECT_EQ(status, 0x02);
            EXPECT_EQ(statusline(crc), "23, CRC ERROR,000,000,000");
        }
    }
    // Several blocks, complete once the close is answered.
    std::string more = pattern(3 * 20000 + 7);
    for (std::size_t at = 0; at < more.size(); at += 20000) {
        auto w = write(1, std::string_view(more).substr(at, 20000), at % 40000 == 0);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status, 0x00);
    }
    EXPECT_TRUE(close(1, false));
    EXPECT_TRUE(content("new,prg") == "ABC" + more);
}

// Shows the two places of refusal. A file open for reading still acknowledges the request and
// refuses with the status after the data; a listing, a closed channel and an unopened channel 15
// refuse at the acknowledgement. The channel 15 case needs that nothing earlier in the test opens
// that channel.
TEST_P(RequestsE2E, WritesThatAreRefused)
{
    build(s, {{"game.prg", 'f', "GAME"}});
    ASSERT_EQ(open(0, "GAME", false), 0x00);
    auto w = write(0, "XY", false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->ack, 0x00);
    EXPECT_EQ(w->status, 0x02) << "a channel opened for reading takes no data";
    EXPECT_EQ(content("game.prg"), "GAME");

    ASSERT_EQ(open(3, "$", false), 0x00);
    struct refusal {
        const char* what;
        int channel;
    };
    for (const auto& r : {refusal{"channel 15 before it is opened", 15}, refusal{"a closed channel", 4},
                          refusal{"a listing", 3}}) {
        SCOPED_TRACE(r.what);
        auto refused = write(r.channel, "DATA", true);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->ack, 0x02);
        EXPECT_FALSE(refused->status) << "no data block follows a refusal";
    }
    ASSERT_TRUE(s.waitlog("Not writeable.\n", 3));
    EXPECT_EQ(s.count("Write [15] 4 bytes\nNot writeable.\n"), 1);
}

// --- Directory LOAD -------------------------------------------------------------------------

TEST_P(RequestsE2E, DirectoryLoadInSmallAndLargeRequests)
{
    build(s, {{"game.prg", 'f', std::string(1200, 'g')}, {"sub", 'd', ""}});
    std::string whole;
    // Requests of 7 bytes cut the listing in the middle of its lines. That listing is kept as the
    // reference, and the larger requests must give one of the same length.
    for (std::uint16_t length : {std::uint16_t{7}, std::uint16_t{254}, std::uint16_t{65535}}) {
        SCOPED_TRACE(length);
        ASSERT_EQ(open(0, "$", length == 7), 0x00);
        std::string listing = readall(0, length, length == 7);
        ASSERT_TRUE(close(0, false));
        if (whole.empty())
            whole = listing;
        EXPECT_EQ(listing.size(), whole.size());
    }
    auto program = client::decodebasic(bytes(whole.begin(), whole.end()));
    ASSERT_TRUE(program);
    std::vector<std::string> lines;
    for (const auto& line : program->lines)
        lines.push_back(client::listline(line));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "5    \"GAME\"             PRG  "), lines.end())
        << "as LIST shows a 5-block program";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0    \"SUB\"              DIR  "), lines.end());
    EXPECT_NE(lines.back().find(" BLOCKS USED."), std::string::npos) << lines.back();
}

// A missing directory is answered with 0x02 by the OPEN itself, unlike a missing file, which gives
// 0x06. The raw request waits 500 ms for a second byte that must not come.
TEST_P(RequestsE2E, MissingDirectoryIsAnsweredAtOnce)
{
    for (const char* name : {"//NOSUCH/:GAME", "NOSUCH/GAME", "$/NOSUCH/:*"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(raw(client::openframe(0, petscii(name), false), 2, 500), bytes{0x02}) << "exactly one byte";
        EXPECT_EQ(statusline(false), "62, FILE NOT FOUND,000,000,000");
    }
}

// --- The error channel ------------------------------------------------------------------------

TEST_P(RequestsE2E, PowerOnLineWholeThenReset)
{
    // Has to be the first look at the error channel, since reading the whole power-on line
    // replaces it with the OK line, as the second read shows.
    ASSERT_EQ(open(15, "", true), 0x02);
    auto r = read(15, 255, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 36u);
    EXPECT_EQ(text(r->data), poweron + "\r");
    EXPECT_EQ(r->status, 0x42);
    auto again = read(15, 255, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(text(again->data), ok + "\r");
}

TEST_P(RequestsE2E, ErrorChannelOneByteAtATime)
{
    const std::string line = ok + "\r";
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC form" : "plain form");
        ASSERT_EQ(open(15, "I", crc), 0x02);
        for (std::size_t i = 0; i < line.size(); ++i) {
            auto r = read(15, 1, crc);
            ASSERT_TRUE(r) << "byte " << i;
            ASSERT_EQ(r->data.size(), 1u);
            EXPECT_EQ(r->data[0], static_cast<std::uint8_t>(line[i])) << "byte " << i;
            // The line has 19 bytes with its carriage return: the first 18 come with 0x00 and the
            // last with 0x40, as at the end of a file.
            EXPECT_EQ(r->status, i + 1 == line.size() ? 0x40 : 0x00) << "byte " << i;
        }
        auto next = read(15, 3, crc);
        ASSERT_TRUE(next);
        EXPECT_EQ(text(next->data), "00,") << "the line starts again from its first byte";
        EXPECT_TRUE(close(15, crc));
    }
}

TEST_P(RequestsE2E, ClosedErrorChannelAndReopen)
{
    ASSERT_EQ(open(15, "MD:", false), 0x02); // leaves "34, SYNTAX ERROR"
    ASSERT_TRUE(close(15, false));
    EXPECT_EQ(raw(client::readframe(15, 255, false), 5, 300), (bytes{0x00, 0xFF, 0xFF, 0x00}))
        << "the closed-channel reply: no data";
    // With no data, the CRC covers the two count bytes alone and not the acknowledgement before
    // them. As in the plain form, one byte more than expected is asked for.
    EXPECT_EQ(raw(client::readframe(15, 255, true), 6, 300), (bytes{0x00, 0xFF, 0xFF, client::crcof(bytes{0xFF, 0xFF}), 0x00}));
    ASSERT_EQ(open(15, "", false), 0x02);
    auto r = read(15, 255, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(text(r->data), "34, SYNTAX ERROR,000,000,000\r") << "the line from before the close";
}

TEST_P(RequestsE2E, CommandsWrittenToChannel15)
{
    ASSERT_EQ(open(15, "UI", false), 0x02);
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC form" : "plain form");
        for (const char* command : {"I\r", "I\r\r"}) {
            auto w = write(15, command, crc);
            ASSERT_TRUE(w);
            EXPECT_EQ(w->ack, 0x00);
            EXPECT_EQ(w->status, 0x00);
            auto r = read(15, 255, crc);
            ASSERT_TRUE(r);
            EXPECT_EQ(text(r->data), ok + "\r");
        }
    }
    // Which carriage return goes shows in the name the command makes.
    ASSERT_TRUE(write(15, "MD:ONE\r", false));
    ASSERT_TRUE(write(15, "MD:TWO\r\r", true));
    ASSERT_TRUE(read(15, 255, false)) << "a command runs after its status byte: wait for it";
    ASSERT_TRUE(s.waitlog("Initialize\n", 4));
    EXPECT_EQ(s.count("Mkdir \"one\".\n"), 1) << s.log();
    // The kept one goes into the host name in its escaped form, the same on every host.
    EXPECT_EQ(s.count("Mkdir \"two%0D\".\n"), 1) << "only the last carriage return goes\n" << s.log();
    EXPECT_TRUE(std::filesystem::is_directory(s.workpath("two%0D")));
}

// The command is 300 bytes long, 10 of them MD:NOSUCH/. Cut to 255 it keeps 245 of the Y, which is
// the number the log shows in lower case. The parent directory does not exist, so nothing is made
// and the second form meets the same answer as the first.
TEST_P(RequestsE2E, LongCommandIsCutTo255)
{
    std::string command = "MD:NOSUCH/" + std::string(290, 'Y');
    ASSERT_EQ(open(15, "", false), 0x02);
    for (bool crc : {false, true}) {
        SCOPED_TRACE(crc ? "CRC form" : "plain form");
        auto w = write(15, command, crc);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->status, 0x00) << "a CRC over everything sent is accepted";
        auto r = read(15, 255, crc);
        ASSERT_TRUE(r);
        EXPECT_EQ(text(r->data), "39, PATH NOT FOUND,000,000,000\r");
    }
    EXPECT_EQ(s.count("Mkdir \"nosuch/" + std::string(245, 'y') + "/\""), 2) << s.log();
}

} // namespace e2erequests
