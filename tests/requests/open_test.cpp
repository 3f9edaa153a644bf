// The open request: which host file a name finds or creates, the status byte and status line.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "drive/channelkinds.h"
#include "server/fenneld.h"
#include "tests/requests/fixture.h"

namespace requests {
namespace {

const std::string ok = "00, OK,000,000,000\r";
const std::string poweron = "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r";

// The content of a file is its own name so that reading a channel tells which file was opened.
struct entry {
    const char* name;
    char kind; // 'f' file (its content is its name), 'd' directory, 'l' link to game.prg
};

// The status byte also picks the checks: 0x00 expects a readable stream, 0x04 a new or emptied
// file, and other values a closed channel. For those others, opened is null.
struct opencase {
    const char* what;
    std::vector<entry> tree;
    std::uint8_t channel;
    const char* name;
    int statusbyte;
    std::string line;
    const char* opened;  // reading: the host file now bound to the channel; writing: created file
};

// The host's error number takes the place of the first number field, padded to three digits: error
// 5 prints as 005.
std::string unknownerror(int error)
{
    char line[64];
    std::snprintf(line, sizeof line, "80, UNKNOWN ERROR,%03d,000,000\r", error);
    return line;
}

class Open : public Requests {
protected:
    // Entries are made in the order given, so a directory has to stand before the files in it, as
    // "sub" does before "sub/game.prg". A link points to game.prg whether or not that exists.
    void build(const std::vector<entry>& tree)
    {
        for (const auto& e : tree) {
            if (e.kind == 'f')
                put(e.name, e.name);
            else if (e.kind == 'd')
                std::filesystem::create_directory(dir + "/" + e.name);
            else
                std::filesystem::create_symlink("game.prg", dir + "/" + e.name);
        }
    }
    // Content of the channel's stream from where it stands.
    std::string readchannel(std::uint8_t channel)
    {
        // Asks for 200 bytes, more than the contents these tests store, so one reply holds the
        // whole rest of the stream.
        reply r = read(channel, 200);
        EXPECT_TRUE(r.wellformed);
        return {r.data.begin(), r.data.end()};
    }
};

TEST_F(Open, NamesFindAndCreateHostFiles)
{
    const opencase cases[] = {
        {"plain name finds its .prg", {{"game.prg", 'f'}}, 0, "GAME", 0x00, ok, "game.prg"},
        {"any type on channel 0", {{"game.seq", 'f'}}, 0, "GAME", 0x00, ok, "game.seq"},
        {"wildcard skips directories and links",
         {{"gdir", 'd'}, {"game.prg", 'f'}, {"glink", 'l'}, {"other.prg", 'f'}}, 0, "G*", 0x00, ok, "game.prg"},
        {"only a directory matches", {{"game", 'd'}}, 0, "GAME", 0x06, "62, FILE NOT FOUND,000,000,000\r", nullptr},
        {"only a link matches", {{"game.prg", 'f'}, {"link.prg", 'l'}}, 0, "LINK", 0x06,
         "62, FILE NOT FOUND,000,000,000\r", nullptr},
        {"empty name", {{"game.prg", 'f'}}, 0, "", 0x06, "34, SYNTAX ERROR,000,000,000\r", nullptr},
        {"drive part only", {{"game.prg", 'f'}}, 0, "0:", 0x06, "34, SYNTAX ERROR,000,000,000\r", nullptr},
        {"save creates name,prg", {}, 1, "NEW", 0x04, ok, "new,prg"},
        {"save onto an existing file", {{"game.prg", 'f'}}, 1, "GAME", 0x06, "63, FILE EXISTS,000,000,000\r", nullptr},
        {"@0: replaces under the host name", {{"game.prg", 'f'}}, 1, "@0:GAME", 0x04, ok, "game.prg"},
        {"@: replaces under the host name", {{"game.prg", 'f'}}, 1, "@:GAME", 0x04, ok, "game.prg"},
        {"@0: with no match creates", {}, 1, "@0:NEW", 0x04, ok, "new,prg"},
        {"@ without : is a plain name", {{"game.prg", 'f'}}, 1, "@GAME", 0x04, ok, "@game,prg"},
        {"wildcard in a new name", {}, 1, "A*B", 0x06, "33, SYNTAX ERROR,000,000,000\r", nullptr},
        {"wildcard matching a file", {{"axb.prg", 'f'}}, 1, "A*B", 0x06, "63, FILE EXISTS,000,000,000\r", nullptr},
        {"= in a new name", {}, 1, "A=B", 0x06, "33, SYNTAX ERROR,000,000,000\r", nullptr},
        {"channel 2 writes with W", {}, 2, "DATA,S,W", 0x04, ok, "data,seq"},
        {"channel 2 reads by type", {{"data,seq", 'f'}}, 2, "DATA,S", 0x00, ok, "data,seq"},
        {"channel 2 reads with R", {{"data,seq", 'f'}}, 2, "DATA,S,R", 0x00, ok, "data,seq"},
        {"no type to write", {}, 2, "DATA,,W", 0x06, "33, SYNTAX ERROR,000,000,000\r", nullptr},
        {"W as a type reads", {{"data,seq", 'f'}}, 2, "DATA,W", 0x06, "62, FILE NOT FOUND,000,000,000\r", nullptr},
        {"channel 0 always reads", {{"game.prg", 'f'}}, 0, "GAME,P,W", 0x00, ok, "game.prg"},
        {"channel 1 always writes", {}, 1, "GAME,P,R", 0x04, ok, "game,prg"},
        {"path into a subdirectory", {{"sub", 'd'}, {"sub/game.prg", 'f'}}, 0, "/SUB/:GAME", 0x00, ok, "sub/game.prg"},
        {"missing directory", {}, 0, "//NOSUCH/:GAME", 0x02, "62, FILE NOT FOUND,000,000,000\r", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        build(c.tree);
        EXPECT_EQ(open(c.channel, c.name), c.statusbyte);
        EXPECT_EQ(status(), c.line);
        if (c.statusbyte == 0x00) {
            EXPECT_EQ(channelmode[c.channel], &hostfilechannel);
            EXPECT_EQ(readchannel(c.channel), c.opened);
        } else if (c.statusbyte == 0x04) {
            EXPECT_EQ(channelmode[c.channel], &hostfilechannel);
            // Written under a hidden name of its own until its close puts it in place.
            struct stat st{};
            ASSERT_EQ(::lstat((dir + "/.fenneld-1-" + c.opened).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0644u);
            EXPECT_EQ(st.st_size, 0) << "created";
            bool replaces = std::any_of(c.tree.begin(), c.tree.end(), [&](const auto& e) { return c.opened == std::string(e.name); });
            if (!replaces) {
                EXPECT_NE(::lstat((dir + "/" + c.opened).c_str(), &st), 0) << "under its name before its close";
            }
        } else {
            EXPECT_EQ(channelmode[c.channel], &closedchannel);
        }
        // An open leaves what was there as it was: a file @0: replaces stays whole until the
        // new one is closed.
        for (const auto& e : c.tree) {
            if (e.kind == 'f') {
                EXPECT_EQ(contents(e.name), e.name) << e.name;
            }
        }
    }
}

// The log shows the host name that was found or created, not the name the client sent. The entries
// end without a newline, so the second open continues the line of the first.
TEST_F(Open, LogsTheHostPath)
{
    put("game.prg", "x");
    open(0, "GAME");
    open(1, "NEW");
    EXPECT_EQ(log(), "Open [0]: \"game.prg\": Open [1]: \"new,prg\": ");
}

// A missing directory answers 0x02, where a missing file answers 0x06. The failure line is the
// whole log: no "Open [3]" entry comes before it.
TEST_F(Open, MissingDirectoryIsAnsweredAtOnceAndLogged)
{
    EXPECT_EQ(open(3, "//NOSUCH/:GAME"), 0x02);
    EXPECT_EQ(log(), "Couldn't open the directory \"/nosuch/:game/\".\n");
}

// A listing of a directory that cannot be opened: 0x02, the error channel, the log line, and
// nothing of an earlier listing left to read.
TEST_F(Open, ListingOfAMissingDirectoryIsAnsweredAtOnceAndLogged)
{
    // A first listing that succeeds puts data in the channel's buffer; without it, the check for
    // an empty buffer at the end would prove nothing.
    ASSERT_EQ(open(2, "$"), 0x00);
    EXPECT_EQ(open(2, "$NOSUCH/*"), 0x02);
    EXPECT_EQ(log(), "Open [2]: \"$\": Open [2]: \"$nosuch/*/NOSUCH/*\": Couldn't open the directory \"nosuch/*/\".\n");
    EXPECT_EQ(status(), "62, FILE NOT FOUND,000,000,000\r");
    // Unlike a failed file open, which leaves the channel closed, this one stays a listing channel
    // with nothing in it.
    EXPECT_EQ(channelmode[2], &listingchannel);
    EXPECT_EQ(buffbytes[2], 0);
}

TEST_F(Open, CrcForm)
{
    put("ab.prg", "content");
    EXPECT_EQ(exchange(openframe(1, 0x00, "AB")), (bytes{0x00}));
    bytes damaged = openframe(1, 0x00, "AB");
    // The last byte is the trailing zero, so the one before it is the CRC; one flipped bit there
    // makes the frame fail its check.
    damaged[damaged.size() - 2] ^= 0x01;
    EXPECT_TRUE(exchange(damaged).empty()) << "a damaged header is not answered";
    EXPECT_EQ(status(), "23, CRC ERROR,000,000,000\r");
    EXPECT_EQ(channelmode[0], &hostfilechannel) << "the channel is left as it was";
}

TEST_F(Open, OldStreamIsClosedEvenWhenTheNewOpenFails)
{
    put("game.prg", "x");
    ASSERT_EQ(open(3, "GAME"), 0x00);
    // Static, because a lambda that is to become a plain function pointer cannot capture a local
    // variable.
    static std::FILE* closed;
    closed = nullptr;
    std::FILE* old = files[3];
    host.fclose = [](std::FILE* stream) {
        closed = stream;
        return std::fclose(stream);
    };
    // The old stream has to be closed through host.fclose before or despite the failed search, and
    // the channel must not keep pointing at it.
    EXPECT_EQ(open(3, "NOSUCH"), 0x06);
    EXPECT_EQ(closed, old);
    EXPECT_EQ(channelmode[3], &closedchannel);
}

TEST_F(Open, HostRefusals)
{
    struct refusal {
        const char* what;
        void (*inject)();
        std::uint8_t channel;
        const char* name;
        std::string line;
        bool createdstays;
    };
    static int closedfd;
    const refusal cases[] = {
        {"creation denied",
         [] { host.open = [](const char*, int, int) { return errno = EACCES, -1; }; }, 1, "NEW",
         "27, ACCESS DENIED,000,000,000\r", false},
        {"disk full at creation",
         [] { host.open = [](const char*, int, int) { return errno = ENOSPC, -1; }; }, 1, "NEW",
         "72, PARTITION FULL,000,000,000\r", false},
        {"no stream for the descriptor",
         [] {
             host.fdopen = [](int, const char*) -> std::FILE* { return errno = EMFILE, nullptr; };
             host.close = [](int fd) { return closedfd = fd, ::close(fd); };
         },
         1, "NEW", unknownerror(EMFILE), true},
        {"read open denied",
         [] { host.fopen = [](const char*, const char*) -> std::FILE* { return errno = EACCES, nullptr; }; }, 0,
         "GAME", "27, ACCESS DENIED,000,000,000\r", false},
        // A file the server may not write is not replaced, though its folder would take a new one.
        {"replace of a file the server may not write",
         [] { host.writable = [](const char*) { return errno = EACCES, -1; }; }, 1, "@0:GAME",
         "27, ACCESS DENIED,000,000,000\r", false},
        {"no stream for a replace",
         [] { host.fdopen = [](int, const char*) -> std::FILE* { return errno = EMFILE, nullptr; }; }, 1, "@0:GAME",
         unknownerror(EMFILE), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        put("game.prg", "x");
        closedfd = -1;
        c.inject();
        EXPECT_EQ(open(c.channel, c.name), 0x06);
        EXPECT_EQ(status(), c.line);
        EXPECT_EQ(channelmode[c.channel], &closedchannel);
        EXPECT_EQ(exists("new,prg"), c.createdstays);
        EXPECT_EQ(contents("game.prg"), "x") << "the old file as it was";
        if (c.createdstays) {
            EXPECT_GE(closedfd, 0) << "the descriptor without a stream is closed";
        }
    }
}

TEST_F(Open, ReplacingAPipeDoesNotBlock)
{
    // The search takes only regular files, so '@:NEW' would open the pipe for writing and wait
    // for a reader that never comes.
    ASSERT_EQ(::mkfifo((dir + "/new,prg").c_str(), 0644), 0);
    // If the server did open the pipe, this call would hang instead of failing.
    EXPECT_EQ(open(1, "@:NEW"), 0x06);
    EXPECT_EQ(status(), "63, FILE EXISTS,000,000,000\r");
    EXPECT_EQ(channelmode[1], &closedchannel);
}

// The command channel answers 0x02 even when the command succeeds, so the outcome has to be read
// from the status line or the directory.
TEST_F(Open, CommandChannel)
{
    EXPECT_EQ(open(15, ""), 0x02);
    EXPECT_EQ(status(), poweron) << "an empty command leaves the line";
    EXPECT_EQ(channelmode[15], &commandchannelkind);
    EXPECT_EQ(log(), "Open [15]: \"\": \n");
    EXPECT_EQ(open(15, "I"), 0x02);
    EXPECT_EQ(status(), ok);
    EXPECT_EQ(open(15, "MD:NEW"), 0x02);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/new"));
}

// Four segments of 200 characters and a slash make 804, and the 244 of the file name bring the
// host path to 1048. The client's name stays short because each segment is sent as 16 characters
// and a wildcard.
TEST_F(Open, LongHostPathsAreHeldWhole)
{
    // A directory path near the longest that resolution accepts, plus a long host name.
    std::string path;
    std::string clientpath = "/";
    std::string segment(200, 'd');
    std::string clientsegment(200, 'D');
    for (int i = 0; i < 4; ++i) {
        path += segment + "/";
        clientpath += clientsegment.substr(0, 16) + "*/";
        // The path grows by one segment a round, so the parent of each new directory already
        // exists.
        std::filesystem::create_directory(dir + "/" + path);
    }
    std::string hostname = std::string(240, 'f') + ".prg";
    put(path + hostname, "deep");
    EXPECT_EQ(open(0, clientpath + ":F*"), 0x00);
    EXPECT_EQ(readchannel(0), "deep");
}

} // namespace
} // namespace requests
