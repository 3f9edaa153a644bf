// The open, read and write requests, and LOAD, SAVE and commands on top of them.
#include "client/transfers.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "client/requests.h"

namespace client {

namespace {

// The length goes low byte first: 8192 (0x2000) on channel 0 becomes 00 00 20.
bytes lengthheader(int channel, std::uint16_t length)
{
    return {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(length & 0xFF),
            static_cast<std::uint8_t>(length >> 8)};
}

// Receive one byte after pushing out what the link has gathered.
bool receive(link& l, std::uint8_t& byte) { return l.send() && l.get(byte); }

} // namespace

// The line is judged by its first two characters alone, so "00" passes, "26" fails and "73"
// passes.
bool lineisgood(const std::string& line)
{
    // The casts keep bytes above 0x7F from reaching isdigit as negative values, which it does not
    // accept.
    if (line.size() < 2 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])))
        return false;
    int code = (line[0] - '0') * 10 + (line[1] - '0');
    return code < 20 || code == 73;
}

// The name is copied unchecked, so a zero byte inside it would end it early for a reader of the
// frame; command() takes another route for such text.
bytes openframe(int channel, std::span<const std::uint8_t> name, bool crc)
{
    bytes header{static_cast<std::uint8_t>(channel)};
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(0x00);
    return buildframe(cmd_open, header, crc, crc); // only the CRC form has a trailing byte
}

bytes readframe(int channel, std::uint16_t length, bool crc)
{
    return buildframe(cmd_read, lengthheader(channel, length), crc);
}

bytes writeframe(int channel, std::uint16_t length, bool crc)
{
    return buildframe(cmd_write, lengthheader(channel, length), crc);
}

bytes writeblock(std::span<const std::uint8_t> data, bool crc)
{
    bytes block(data.begin(), data.end());
    // This CRC starts afresh at 0 and covers the data only; the write header has had its own in
    // writeframe().
    if (crc)
        block.push_back(crcof(data));
    block.push_back(0x00);
    return block;
}

std::optional<std::uint8_t> openchannel(link& l, int channel, std::span<const std::uint8_t> name, bool crc)
{
    std::uint8_t status = 0;
    if (!sendframe(l, openframe(channel, name, crc)) || !receive(l, status))
        return std::nullopt;
    return status;
}

// Bytes are taken strictly in wire order: acknowledgement, count, data, CRC if asked for, status.
// A CRC mismatch does not end the exchange: the status byte is still taken, and the caller decides
// by crcgood.
std::optional<readreply> readchannel(link& l, int channel, std::uint16_t length, bool crc)
{
    std::uint8_t ack = 0, low = 0, high = 0;
    if (!sendframe(l, readframe(channel, length, crc)) || !receive(l, ack) || !l.get(low) || !l.get(high))
        return std::nullopt;
    readreply r;
    // The operands widen to int, so the complement sets the high bits too; the cast cuts it back
    // to 16 bits. Low 0xFC and high 0xFF give 3 data bytes, 0xFF and 0xFF none.
    std::size_t count = static_cast<std::uint16_t>(~(low | high << 8));
    r.data.resize(count);
    for (auto& byte : r.data)
        if (!l.get(byte))
            return std::nullopt;
    if (crc) {
        std::uint8_t check = 0;
        if (!l.get(check))
            return std::nullopt;
        const std::uint8_t countbytes[] = {low, high};
        // The CRC runs over the two count bytes as received, still complemented, and its result
        // seeds the run over the data.
        r.crcgood = crcof(r.data, crcof(countbytes)) == check;
    }
    if (!l.get(r.status))
        return std::nullopt;
    return r;
}

std::optional<writereply> writechannel(link& l, int channel, std::span<const std::uint8_t> data, bool crc)
{
    writereply w;
    // The size test comes first, so a block too long for the 16-bit length field fails before
    // anything is sent.
    if (data.size() > 0xFFFF || !sendframe(l, writeframe(channel, static_cast<std::uint16_t>(data.size()), crc)) ||
        !receive(l, w.ack))
        return std::nullopt;
    // On a refusal the status stays empty, which tells it apart from a block that was sent and
    // then answered.
    if (w.ack != 0x00)
        return w;
    for (std::uint8_t byte : writeblock(data, crc))
        if (!l.put(byte))
            return std::nullopt;
    std::uint8_t status = 0;
    // put() may only gather bytes, so the block's end must be pushed out before its answer can
    // come.
    if (!receive(l, status))
        return std::nullopt;
    w.status = status;
    return w;
}

bytes typed(std::string_view text)
{
    bytes out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // All four characters must be there; a cut-off "\x4" is taken as ordinary characters. An
        // escape skips the letter mapping: "\x61" gives 0x61, while a typed 'a' gives 0x41.
        if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<std::uint8_t>(std::strtoul(std::string(text.substr(i + 2, 2)).c_str(), nullptr, 16)));
            // Three here and one from the loop step past the four characters.
            i += 3;
        } else if (c >= 'a' && c <= 'z') {
            out.push_back(static_cast<std::uint8_t>(c - 0x20));
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<std::uint8_t>(c + 0x80));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Not the inverse of typed() for letters: "Hello" is typed as C8 45 4C 4C 4F and shown as "hELLO".
std::string shown(std::span<const std::uint8_t> petscii)
{
    std::string out;
    for (std::uint8_t c : petscii) {
        if (c >= 0x41 && c <= 0x5A)
            out.push_back(static_cast<char>(c));
        else if (c >= 0xC1 && c <= 0xDA)
            out.push_back(static_cast<char>(c - 0x80 + 0x20));
        else if (c >= 0x20 && c < 0x7F)
            out.push_back(static_cast<char>(c));
        else
            out.push_back('?');
    }
    return out;
}

// The line keeps its PETSCII bytes, and stays empty if a read fails.
outcome statusline(session& s, std::string& line)
{
    line.clear();
    bytes text;
    // The bound ends the loop even if the server answers "more" forever.
    for (int request = 0; request < 64; ++request) {
        auto r = readchannel(s.l, 15, 255, s.crc);
        if (!r || !r->crcgood)
            return outcome::nolink;
        text.insert(text.end(), r->data.begin(), r->data.end());
        if (r->status != read_more || r->data.empty())
            break;
    }
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    line.assign(text.begin(), text.end());
    return outcome::ok;
}

outcome status(session& s, std::string& line)
{
    // A line that reports an error is still a successful answer here, so refused becomes ok.
    return command(s, {}, line) == outcome::nolink ? outcome::nolink : outcome::ok;
}

// The open's status byte is not examined, only its arrival; the verdict comes from the status
// line.
outcome command(session& s, std::span<const std::uint8_t> text, std::string& line)
{
    bool binary = std::find(text.begin(), text.end(), 0x00) != text.end();
    auto opened = openchannel(s.l, 15, binary ? std::span<const std::uint8_t>{} : text, s.crc);
    if (!opened)
        return outcome::nolink;
    if (binary) {
        if (!writechannel(s.l, 15, text, s.crc)) // a refusal is told by the status line
            return outcome::nolink;
    }
    outcome got = statusline(s, line);
    // After a failed read no close is sent, since the link is already taken as lost.
    if (got != outcome::ok || !closechannel(s.l, 15, s.crc))
        return outcome::nolink;
    return lineisgood(line) ? outcome::ok : outcome::refused;
}

// On nolink, data keeps the blocks that arrived before the failure; one with a bad CRC is not
// added.
outcome load(session& s, std::span<const std::uint8_t> name, bytes& data, std::uint8_t& openstatus,
             const progress& report)
{
    data.clear();
    auto opened = openchannel(s.l, 0, name, s.crc);
    if (!opened)
        return outcome::nolink;
    openstatus = *opened;
    if (openstatus != opened_read)
        return outcome::refused;
    for (;;) {
        auto r = readchannel(s.l, 0, s.blocksize, s.crc);
        if (!r || !r->crcgood)
            return outcome::nolink;
        data.insert(data.end(), r->data.begin(), r->data.end());
        if (report)
            report(data.size());
        // An empty block with "more" would never end: a server that gives nothing is done.
        if (r->status != read_more || r->data.empty())
            break;
    }
    return closechannel(s.l, 0, s.crc) ? outcome::ok : outcome::nolink;
}

outcome save(session& s, std::span<const std::uint8_t> name, std::span<const std::uint8_t> data,
             std::uint8_t& openstatus, const progress& report)
{
    auto opened = openchannel(s.l, 1, name, s.crc);
    if (!opened)
        return outcome::nolink;
    openstatus = *opened;
    if (openstatus != opened_write)
        return outcome::refused;
    // A block size of 0 would never advance the loop, so it becomes the largest length the header
    // can carry.
    std::size_t block = s.blocksize ? s.blocksize : 0xFFFF;
    outcome result = outcome::ok;
    for (std::size_t done = 0; done < data.size();) {
        // With blocks of 8192, 20000 bytes go as 8192, 8192 and 3616; empty data sends no write
        // request at all.
        std::size_t n = std::min(block, data.size() - done);
        auto w = writechannel(s.l, 1, data.subspan(done, n), s.crc);
        if (!w)
            return outcome::nolink;
        // An empty status also compares unequal to 0x00. A refusal leaves the loop, not the
        // function, so that the channel is still closed.
        if (w->ack != 0x00 || w->status != 0x00) {
            result = outcome::refused;
            break;
        }
        done += n;
        if (report)
            report(done);
    }
    // A missing close answer outranks an earlier refusal.
    if (!closechannel(s.l, 1, s.crc))
        return outcome::nolink;
    return result;
}

} // namespace client
