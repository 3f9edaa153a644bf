// The channel table and the error channel.
#include <cerrno>
#include <cstdio>

#include "resources/version.h"
#include "state/channels.h"
#include "state/status.h"

namespace {

// Both outputs are set although no bytes are given, so a caller may use data and status without
// first asking whether the channel is closed.
std::size_t readnothing(int, std::uint16_t, const unsigned char*& data, unsigned char& status)
{
    data = nullptr;
    status = readreply::more;
    return 0;
}
// Stands in for readanswered, writeanswered and close below, so closing a channel that is already
// closed does nothing.
void nothing(int) {}
// The write request looks at takesblocks and refuses before it would get here; a caller that goes
// straight to write is refused as well.
bool takesnothing(int, const unsigned char*, std::size_t) { return false; }
bool norecords(int, unsigned, unsigned) { return false; }

} // namespace

const channelkind closedchannel = {"closed", false, readnothing, nothing, takesnothing, nothing, nothing, norecords};

// Filled at initialization because value-initialized entries would be null, and the write request
// dereferences its channel's entry without a check.
std::array<const channelkind*, nchannels> channelmode = [] {
    std::array<const channelkind*, nchannels> all{};
    all.fill(&closedchannel);
    return all;
}();
std::array<std::array<unsigned char, buffersize>, nchannels> buffer{};
std::array<std::uint16_t, nchannels> buffbytes{};
std::array<std::uint16_t, nchannels> buffp{};

namespace {

struct statustext {
    unsigned code;
    const char* text;
};

// The drive's status texts; every code not listed reads "UNKNOWN ERROR".
constexpr statustext statustexts[] = {
    {dos::ok, "OK"},
    {dos::scratched, "FILES SCRATCHED"},
    {dos::partition, "PARTITION SELECTED"},
    {dos::readheader, "READ ERROR"},
    {dos::readerror, "READ ERROR"}, // "CRC ERROR" when the value is nonzero
    {dos::writeprotect, "WRITE PROTECT ON"},
    {dos::accessdenied, "ACCESS DENIED"},
    {dos::diskchanged, "DISK ID MISMATCH"}, // the image a SAVE went into is no longer the one at its name
    {dos::syntax, "SYNTAX ERROR"},
    {dos::unknowncommand, "UNKNOWN COMMAND"},
    {dos::badname, "SYNTAX ERROR"},
    {dos::noname, "SYNTAX ERROR"},
    {dos::pathnotfound, "PATH NOT FOUND"},
    {dos::recordnotpresent, "RECORD NOT PRESENT"},
    {dos::recordoverflow, "OVERFLOW IN RECORD"},
    {dos::filetoolarge, "FILE TOO LARGE"},
    {dos::writefileopen, "WRITE FILE OPEN"}, // a file or an image another channel is writing
    {dos::notfound, "FILE NOT FOUND"},
    {dos::exists, "FILE EXISTS"},
    {dos::typemismatch, "FILE TYPE MISMATCH"},
    {dos::noblock, "NO BLOCK"},
    {dos::illegaltracksector, "ILLEGAL TRACK OR SECTOR"},
    {dos::nochannel, "NO CHANNEL"},
    {dos::direrror, "DIR ERROR"},
    {dos::diskfull, "PARTITION FULL"},
    {dos::version, "FENNEL " FENNELD_VERSION " SKYLARK"},
};

struct errnostatus {
    int error;
    unsigned code;
};

// Host errors by name; anything else is 80 with the host's own number.
constexpr errnostatus errnomap[] = {
    {EPERM, dos::accessdenied}, {EACCES, dos::accessdenied}, {ENOENT, dos::notfound},
    {ENOTDIR, dos::notfound}, {EISDIR, dos::notfound}, {EIO, dos::readerror},
    {EEXIST, dos::exists}, {ENOSPC, dos::diskfull}, {EROFS, dos::writeprotect},
    {ENOTEMPTY, dos::scratched},
    {ENOMEM, dos::nochannel}, // the drive's own answer when it has no buffer left
};

// Codes 30, 33 and 34 share one text, so only the number tells them apart. Code 80 has no row and
// relies on the fallback.
const char* textfor(unsigned code)
{
    for (const auto& row : statustexts)
        if (row.code == code)
            return row.text;
    return "UNKNOWN ERROR";
}

} // namespace

// Only the bindings change: no kind's close is called, and the buffers, the status line among
// them, keep their contents.
void closeallchannels()
{
    channelmode.fill(&closedchannel);
}

void seterror(unsigned code, int value) { seterror(code, value, 0); }

void seterror(unsigned code, int value, int second)
{
    const char* text = textfor(code);
    if (code == dos::readerror) {
        // For code 23 the value only picks the text and is then zeroed: a value of 1 gives "23,
        // CRC ERROR,000,000,000", and 0 gives "23, READ ERROR,000,000,000".
        if (value != 0)
            text = "CRC ERROR";
        value = 0;
    }
    auto& line = buffer[errorchannel];
    // The returned length leaves out the terminating NUL but counts the carriage return. Every
    // text is far shorter than the buffer, so nothing is cut off and the length is the true byte
    // count.
    int length = std::snprintf(reinterpret_cast<char*>(line.data()), line.size(),
                               "%02u, %s,%03d,%03d,000\r", code, text, value, second);
    buffbytes[errorchannel] = static_cast<std::uint16_t>(length);
    // Without this, a new line set after a partial read would be picked up from the middle.
    buffp[errorchannel] = 0;
}

void errtochannel15(int failed)
{
    if (failed == 0) {
        seterror(dos::ok, 0);
        return;
    }
    // Copied before any other call can change errno. It is read only on failure, since success
    // does not reset it.
    int error = errno;
    for (const auto& row : errnomap) {
        if (row.error == error) {
            // The value must be 0 here: EIO maps to code 23, where any other value would turn the
            // text into "CRC ERROR".
            seterror(row.code, 0);
            return;
        }
    }
    // With ELOOP, which is 40 on Linux, the line becomes "80, UNKNOWN ERROR,040,000,000".
    seterror(dos::hosterror, error);
}
