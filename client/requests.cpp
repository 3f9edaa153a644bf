// Request frames and the requests built on them.
#include "client/requests.h"

namespace client {

// CRC-8 of the Dallas/Maxim kind: reflected polynomial 0x8C (x^8 + x^5 + x^4 + 1), bit by
// bit, as the Commodore computes it without a table.
std::uint8_t crcof(std::span<const std::uint8_t> bytes, std::uint8_t crc)
{
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>(crc & 1 ? (crc >> 1) ^ 0x8C : crc >> 1);
    }
    return crc;
}

std::vector<std::uint8_t> buildframe(std::uint8_t command, std::span<const std::uint8_t> header,
                                     bool crc, bool trailing, std::uint8_t trailer)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(header.size() + 3);
    frame.push_back(crc ? static_cast<std::uint8_t>(command | crcform) : command);
    frame.insert(frame.end(), header.begin(), header.end());
    if (crc)
        frame.push_back(crcof(frame));
    if (trailing)
        frame.push_back(trailer);
    return frame;
}

bool sendframe(link& l, std::span<const std::uint8_t> frame)
{
    if (!l.request())
        return false;
    for (std::uint8_t b : frame)
        if (!l.put(b))
            return false;
    // A link that gathers bytes (the serial line) sends the whole frame now.
    return l.send();
}

std::vector<std::uint8_t> closeframe(int channel, bool crc)
{
    const std::uint8_t header[] = {static_cast<std::uint8_t>(channel)};
    return buildframe(cmd_close, header, crc);
}

std::optional<std::uint8_t> closechannel(link& l, int channel, bool crc)
{
    std::uint8_t answer = 0;
    if (!sendframe(l, closeframe(channel, crc)) || !l.get(answer))
        return std::nullopt;
    return answer;
}

} // namespace client
