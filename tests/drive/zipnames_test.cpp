// ZIP member names as host names: CP437 bytes (the ZIP's own character set when its UTF-8 flag is
// clear) converted to UTF-8 by the code page's table, UTF-8 names taken as they are, DOS paths'
// '\' as '/'. The expected texts are the characters CP437 names (Python's cp437 codec agrees).
#include <string>

#include <gtest/gtest.h>

#include "drive/archive/zipnames.h"

namespace {

TEST(ZipNames, CodePageAndUtf8NamesBecomeUtf8HostNames)
{
    struct row {
        std::string raw;
        bool utf8;
        bool ok;
        std::string host;
    };
    const row rows[] = {
        {"GAMES/DISK1.D64", false, true, "GAMES/DISK1.D64"},
        {"GR\x81" "N.PRG", false, true, "GR\xc3\xbcN.PRG"},         // 0x81 ü
        {"\xe1\x9b.SEQ", false, true, "\xc3\x9f\xc2\xa2.SEQ"},       // 0xE1 ß, 0x9B ¢
        {"\xb0\xfe", false, true, "\xe2\x96\x91\xe2\x96\xa0"},      // 0xB0 ░, 0xFE ■
        {"gr\xc3\xbc\xc3\x9f" "e.prg", true, true, "gr\xc3\xbc\xc3\x9f" "e.prg"},
        {"DOS\\SUB\\X.PRG", false, true, "DOS/SUB/X.PRG"},
        {"/ROOTED.PRG", false, true, "ROOTED.PRG"},
        {"", false, false, ""},
        {"/", false, false, ""},
        {std::string("A\0B", 3), false, false, ""},
        {std::string(hostpathsize, 'A'), false, false, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.raw.substr(0, 40));
        zipmember m;
        m.name = reinterpret_cast<const unsigned char*>(r.raw.data());
        m.namelength = r.raw.size();
        m.utf8 = r.utf8;
        char out[hostpathsize];
        ASSERT_EQ(zipmembername(m, out), r.ok);
        if (r.ok) {
            EXPECT_EQ(std::string(out), r.host);
        }
    }
}

} // namespace
