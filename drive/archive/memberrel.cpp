// Relative files inside a ZIP, as PC64 .r00 members: the records from byte 26 of the member's
// bytes, read through the shared record logic (drive/relchannel.cpp); a write answers 26.
#include "drive/archive/memberrel.h"

#include <array>

#include "drive/relfile.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

constexpr long long recordsat = 26;   // after the PC64 header
constexpr std::size_t lengthat = 25;  // the header's record length
std::array<storage, nchannels> members;

bool memberread(int channel, std::uint32_t offset, unsigned char* out, std::size_t count)
{
    if (storageread(members[channel], out, count, recordsat + offset) == static_cast<long>(count))
        return true;
    seterror(dos::readerror, 0);
    return false;
}

bool memberwrite(int, std::uint32_t, const unsigned char*, std::size_t)
{
    seterror(dos::writeprotect, 0);
    return false;
}

bool memberextend(int, std::uint32_t, std::uint32_t&)
{
    seterror(dos::writeprotect, 0);
    return false;
}

void memberclose(int channel) { storageclose(members[channel]); }

constexpr relstorage memberrecords = {memberread, memberwrite, memberextend, memberclose, nullptr};

} // namespace

openresult memberrelopen(int channel, storage& s, bool relative, unsigned asked)
{
    unsigned char header[recordsat];
    long long size = storagesize(s);
    unsigned length = 0;
    if (storageread(s, header, sizeof header, 0) == static_cast<long>(sizeof header))
        length = header[lengthat];
    // A header without a record length a record can have holds no records to reach.
    unsigned status = length == 0 || length > longestrecord ? dos::typemismatch
                                                            : relopenstatus(relative, asked, true, true, length);
    if (status) {
        storageclose(s);
        seterror(status, 0);
        return openreply::failed;
    }
    members[channel] = s;
    relbind(channel, memberrecords, length, static_cast<std::uint32_t>((size - recordsat) / length));
    errtochannel15(0);
    return openreply::opened;
}
