// The error channel's status lines.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "server/fenneld.h"

namespace {

// Checks the status line that seterror leaves in channel 15's buffer, called directly or by way of
// errtochannel15 with errno set beforehand. The line holds a code, a text, a value field, two more
// fields that stay 000 here, and a carriage return. The helper takes exactly buffbytes[15] bytes,
// so a wrong length fails a test just as wrong text does.
std::string statusline()
{
    return {reinterpret_cast<const char*>(buffer[15].data()), buffbytes[15]};
}

TEST(StatusLine, SetErrorFormatsCodeTextAndValue)
{
    struct row {
        unsigned code;
        int value;
        const char* line;
    };
    // Value 1 turns code 23 into CRC ERROR, yet its field still prints 000. Three is a minimum
    // width that counts the sign: 1234 stays whole and -5 becomes -05.
    const row rows[] = {
        {73, 0, "73, FENNEL " FENNELD_EXPECTED_VERSION " SKYLARK,000,000,000\r"},
        {0, 0, "00, OK,000,000,000\r"},
        {23, 1, "23, CRC ERROR,000,000,000\r"},
        {23, 0, "23, READ ERROR,000,000,000\r"},
        {2, 1, "02, PARTITION SELECTED,001,000,000\r"},
        {1, 0, "01, FILES SCRATCHED,000,000,000\r"},
        {74, 0, "74, UNKNOWN ERROR,000,000,000\r"},
        {99, 5, "99, UNKNOWN ERROR,005,000,000\r"},
        {80, 1234, "80, UNKNOWN ERROR,1234,000,000\r"},
        {80, -5, "80, UNKNOWN ERROR,-05,000,000\r"},
    };
    for (const auto& r : rows) {
        // A nonzero read position proves that seterror resets it.
        buffp[15] = 7;
        seterror(r.code, r.value);
        EXPECT_EQ(statusline(), r.line) << "code " << r.code << " value " << r.value;
        EXPECT_EQ(buffp[15], 0) << "a new line is read from its first byte";
    }
}

TEST(StatusLine, PowerOnLineIs36Bytes)
{
    // The fixed text takes 32 bytes, so 36 holds only for a four-character version.
    seterror(73, 0);
    EXPECT_EQ(buffbytes[15], 36);
}

TEST(StatusLine, ErrnoMapsByName)
{
    struct row {
        int error;
        const char* line;
    };
    const row rows[] = {
        {EPERM, "27, ACCESS DENIED,000,000,000\r"},    {EACCES, "27, ACCESS DENIED,000,000,000\r"},
        {ENOENT, "62, FILE NOT FOUND,000,000,000\r"},  {ENOTDIR, "62, FILE NOT FOUND,000,000,000\r"},
        {EISDIR, "62, FILE NOT FOUND,000,000,000\r"},  {EIO, "23, READ ERROR,000,000,000\r"},
        {EEXIST, "63, FILE EXISTS,000,000,000\r"},     {ENOSPC, "72, PARTITION FULL,000,000,000\r"},
        {EROFS, "26, WRITE PROTECT ON,000,000,000\r"}, {ENOTEMPTY, "01, FILES SCRATCHED,000,000,000\r"},
    };
    for (const auto& r : rows) {
        errno = r.error;
        errtochannel15(1);
        EXPECT_EQ(statusline(), r.line) << "errno " << r.error;
    }
}

TEST(StatusLine, UnlistedErrnoKeepsItsNumber)
{
    errno = EINVAL;
    errtochannel15(-1);
    char expected[64];
    std::snprintf(expected, sizeof expected, "80, UNKNOWN ERROR,%03d,000,000\r", EINVAL);
    EXPECT_EQ(statusline(), expected);
}

TEST(StatusLine, SuccessIgnoresErrno)
{
    // A stale errno must not turn a zero result into code 27.
    errno = EACCES;
    errtochannel15(0);
    EXPECT_EQ(statusline(), "00, OK,000,000,000\r");
}

} // namespace
