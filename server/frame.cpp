// Receipt of request headers in the plain and the CRC-8 form.
#include "server/frame.h"

#include "link/link.h"
#include "server/fenneld.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// One header byte under the link deadline; false when the link failed.
bool receive(unsigned char& byte)
{
    byte = getb();
    return tout == 0;
}

} // namespace

headerresult receiveheader(unsigned char command, int crc, bool withlength, header& h)
{
    unsigned char low = 0, high = 0, check = 0, trailing = 0;
    if (!receive(h.byte))
        return headerresult::timeout;
    h.channel = h.byte & 0x0F;
    if (withlength) {
        if (!receive(low) || !receive(high))
            return headerresult::timeout;
        h.length = static_cast<std::uint16_t>(low | high << 8);
    }
    if (crc && !receive(check))
        return headerresult::timeout;
    if (!receive(trailing))
        return headerresult::timeout;
    if (!crc)
        return headerresult::ok;

    std::uint8_t sum = crcfold(crcfold(0, command), h.byte);
    if (withlength)
        sum = crcfold(crcfold(sum, low), high);
    return crcfold(sum, check) == 0 ? headerresult::ok : headerresult::crcfailed;
}

headerresult receiveopenheader(int crc, header& h, unsigned char (&name)[256])
{
    if (!receive(h.byte))
        return headerresult::timeout;
    h.channel = h.byte & 0x0F;

    // At most 255 name bytes; the 255th is taken without waiting for a terminator.
    std::size_t length = 0;
    while (length < 255) {
        unsigned char byte = 0;
        if (!receive(byte))
            return headerresult::timeout;
        if (byte == 0)
            break;
        name[length++] = byte;
    }
    name[length] = 0;
    if (!crc)
        return headerresult::ok;

    unsigned char check = 0, trailing = 0;
    if (!receive(check) || !receive(trailing))
        return headerresult::timeout;
    std::uint8_t sum = crcfold(crcfold(0, 0xCF), h.byte);
    for (std::size_t i = 0; i < length; ++i)
        sum = crcfold(sum, name[i]);
    sum = crcfold(crcfold(sum, 0), check);
    if (sum == 0)
        return headerresult::ok;

    // The whole frame on one line: result, command, header, name bytes, zero, CRC, trailing.
    seterror(dos::readerror, 1);
    char line[16 + 3 * 256 + 16];
    int at = std::snprintf(line, sizeof line, "CRC error %02X: CF %02X ", sum, h.byte);
    for (std::size_t i = 0; i < length; ++i)
        at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "%02X ", name[i]);
    std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), "00 %02X %02X\n", check, trailing);
    lfprintf("%s", line);
    return headerresult::crcfailed;
}

void reportcrcerror()
{
    seterror(dos::readerror, 1);
    lfprintf("CRC error\n");
}

bool acceptheader(unsigned char command, int crc, bool withlength, header& h)
{
    switch (receiveheader(command, crc, withlength, h)) {
    case headerresult::ok:
        return true;
    case headerresult::crcfailed:
        reportcrcerror();
        return false;
    case headerresult::timeout:
        return false;
    }
    return false;
}
