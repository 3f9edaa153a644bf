/*
 * Builds request frames byte by byte, runs them through the server's dispatch in memory and takes
 * the answers apart for the tests. A frame goes through exchange, which feeds the memory link,
 * serves it and takes what was sent back; read then splits the answer with decodereply, while open
 * expects a single status byte. The server's state is global, so SetUp saves the host call table
 * and closes the channels before a test, and TearDown puts the table back and closes the streams
 * still open.
 */
#include "tests/requests/fixture.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "drive/channelkinds.h"
#include "link/memlink.h"
#include "server/fenneld.h"
#include "client/requests.h"
#include "state/log.h"

namespace requests {

// The client's CRC, not the server's: the request bytes are the client's to build.
std::uint8_t crcof(const bytes& data, std::uint8_t start) { return client::crcof(data, start); }

namespace {

void append(bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Header bytes after the command byte, then the CRC (over command and header) and the trailing byte.
bytes frame(int crc, std::uint8_t command, const bytes& rest, bool trailing)
{
    // The top bit of the command byte marks the CRC form: 0x4F goes out as 0xCF.
    auto cmd = static_cast<std::uint8_t>(crc ? command | 0x80 : command);
    bytes out;
    out.reserve(rest.size() + 3);
    out.push_back(cmd);
    out.insert(out.end(), rest.begin(), rest.end());
    if (crc)
        out.push_back(crcof(out));
    // The CRC form ends in a zero byte whatever trailing says; it is added after the CRC, which
    // does not cover it.
    if (crc || trailing)
        out.push_back(0x00);
    return out;
}

} // namespace

// The zero that ends the name belongs to the plain frame too, so trailing is false; the CRC form
// gets a second zero after its CRC.
bytes openframe(int crc, std::uint8_t header, std::string_view name)
{
    bytes rest{header};
    append(rest, name);
    rest.push_back(0x00);
    return frame(crc, 0x4F, rest, false);
}

// The length goes low byte first: 300 (0x012C) is sent as 2C 01.
bytes readframe(int crc, std::uint8_t header, std::uint16_t length)
{
    return frame(crc, 0x52, {header, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)},
                 true);
}

bytes writeheader(int crc, std::uint8_t header, std::uint16_t length)
{
    return frame(crc, 0x57, {header, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)},
                 true);
}

// The CRC starts afresh and covers the data only, not the header sent before it.
bytes writeblock(int crc, std::string_view data)
{
    bytes out;
    append(out, data);
    if (crc)
        out.push_back(crcof(out));
    out.push_back(0x00);
    return out;
}

bytes closeframe(std::uint8_t header) { return {0x43, header, 0x00}; }

// A reply of the wrong shape comes back with the defaults, wellformed false and status 0xFF. A bad
// CRC does not clear wellformed; it shows in crcgood alone.
reply decodereply(const bytes& sent, int crc)
{
    reply r;
    if (sent.size() < 3 || sent[0] != 0x00)
        return r;
    auto field = static_cast<std::uint16_t>(sent[1] | sent[2] << 8);
    // The complement is taken as an int, so the cast back to 16 bits is needed: 0xFFFC gives 3,
    // not a negative number turned into a huge size.
    std::size_t count = static_cast<std::uint16_t>(~field);
    std::size_t expected = 3 + count + (crc ? 1 : 0) + 1;
    if (sent.size() != expected)
        return r;
    r.data.assign(sent.begin() + 3, sent.begin() + 3 + static_cast<long>(count));
    // Running the CRC over the count, the data and the CRC byte itself leaves 0 when they agree.
    // The acknowledgement and the status byte lie outside it.
    if (crc)
        r.crcgood = crcof(bytes(sent.begin() + 1, sent.end() - 1)) == 0;
    r.status = sent.back();
    r.wellformed = true;
    return r;
}

void Requests::SetUp()
{
    savedhost = host;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    startdir = cwd;
    char scratch[] = "/tmp/fenneld-requests-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    dir = scratch;
    // The log lies beside the scratch directory, not in it, so no search or listing there can meet
    // it.
    logname = dir + ".log";
    ASSERT_TRUE(lfopen(logname.c_str()));
    ASSERT_EQ(chdir(dir.c_str()), 0);
    umask(022);
    memlink::reset();
    for (int channel = 0; channel < nchannels; ++channel) {
        if (channelmode[channel] == &hostfilechannel)
            std::fclose(files[channel]);
        channelmode[channel] = &closedchannel;
    }
    seterror(73, 0);
}

void Requests::TearDown()
{
    // Restored first, so a host call replaced by one test cannot reach the next.
    host = savedhost;
    for (int channel = 0; channel < nchannels; ++channel) {
        if (channelmode[channel] == &hostfilechannel)
            std::fclose(files[channel]);
        channelmode[channel] = &closedchannel;
    }
    lfclose();
    EXPECT_EQ(chdir(startdir.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::remove(logname, ignored);
}

bytes Requests::exchange(const bytes& frames)
{
    memlink::feed(frames);
    memlink::serve(dispatch);
    return memlink::take();
}

// Anything but exactly one byte gives -1, so a longer answer fails as well.
int Requests::open(std::uint8_t channel, std::string_view name, int crc)
{
    bytes answer = exchange(openframe(crc, channel, name));
    return answer.size() == 1 ? answer[0] : -1;
}

reply Requests::read(std::uint8_t channel, std::uint16_t length, int crc)
{
    return decodereply(exchange(readframe(crc, channel, length)), crc);
}

void Requests::put(const std::string& name, std::string_view content)
{
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << content;
}

std::string Requests::contents(const std::string& name) const
{
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Requests::exists(const std::string& name) const
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat status{};
    return ::lstat((dir + "/" + name).c_str(), &status) == 0;
}

std::string Requests::log() const
{
    std::ifstream in(logname);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copied straight from the buffer, so looking at the line does not use it up as a read request
// would.
std::string Requests::status() const
{
    return {reinterpret_cast<const char*>(buffer[errorchannel].data()), buffbytes[errorchannel]};
}

} // namespace requests
