// Host names and the names they list under: every name the Commodore can type goes into a host
// name that is legal on every host and lists back as typed; host names made elsewhere list by
// their characters, one PETSCII byte each.
#include <string>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "drive/host/nameforms.h"

namespace {

// The listed name and type of a host file name, up to their ends.
std::pair<std::string, std::string> listed(const std::string& host, bool directory = false)
{
    unsigned char record[recordsize];
    direntname(host.c_str(), directory, record);
    std::string name(reinterpret_cast<char*>(record + nameat), namelimit);
    std::string type(reinterpret_cast<char*>(record + typeat), typelimit);
    return {name.substr(0, name.find('\0')), type.substr(0, type.find('\0'))};
}

std::string hostform(const std::string& name, bool first = true, bool ends = false)
{
    char out[256] = "";
    appendhostform(out, sizeof out, reinterpret_cast<const unsigned char*>(name.c_str()), first, ends);
    return out;
}

TEST(NameForms, EveryTypedByteMakesAHostNameThatListsBackAsTyped)
{
    const std::string hostreserved = "\\/:*?\"<>|";
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Inside a name, first, and last: the three places a byte's form may differ.
        for (std::string name : {"A" + std::string(1, char(b)) + "B", std::string(1, char(b)) + "B",
                                 "A" + std::string(1, char(b))}) {
            std::string host = hostform(name) + ",prg";
            for (unsigned char c : host) {
                EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "not printable ASCII: " << host;
                EXPECT_EQ(hostreserved.find(char(c)), std::string::npos) << "reserved on a host: " << host;
            }
            EXPECT_NE(host[0], '.') << "a hidden file";
            if (std::string(",*?:=/").find(char(b)) != std::string::npos || (b == '$' && name[0] == '$'))
                continue; // syntax: never listed as itself
            EXPECT_EQ(listed(host), std::make_pair(name, std::string("PRG"))) << host;
            // A directory's name ends the host name.
            EXPECT_EQ(listed(hostform(name, true, true), true).first, name);
        }
    }
}

TEST(NameForms, HostNamesListByTheirCharacters)
{
    struct row {
        const char* host;
        std::string name, type;
    };
    const row rows[] = {
        {"game.prg", "GAME", "PRG"},            // lower case is the Commodore's unshifted letters
        {"GAME.PRG", "\xC7\xC1\xCD\xC5", "\xD0\xD2\xC7"},
        {"a_b.prg", "A\xA4" "B", "PRG"},        // '_' has the look of 0xA4
        {"a%5Cb,prg", "A\x5C" "B", "PRG"},      // the drive's escapes: the byte they stand for
        {"a%5cb,prg", "A%5CB", "PRG"},          // only in upper case
        {"a%5xb,prg", "A%5XB", "PRG"},
        {"100%,prg", "100%", "PRG"},
        {"a%41,prg", "A%41", "PRG"},            // 0x41 is never escaped: not the drive's form
        {"caf\xC3\xA9.prg", "CAFE", "PRG"},     // accents go
        {"\xC3\x9C" "ber.seq", "\xD5" "BER", "SEQ"},
        {"\xCE\xA9mega.prg", "\xA4MEGA", "PRG"}, // one mark per character, not per byte
        {"\xE6\xBC\xA2\xE5\xAD\x97.prg", "\xA4\xA4", "PRG"},
        {"\xF0\x9F\x8E\xAE.prg", "\xA4", "PRG"},
        {"a\xFF" "b.prg", "A\xA4" "B", "PRG"}, // a byte that starts no character
        {"what=now.prg", "WHAT\xA4NOW", "PRG"}, // syntax in a name
        {"$dollar.prg", "\xA4" "DOLLAR", "PRG"},
        {"a$b.prg", "A$B", "PRG"},
        {"@home.prg", "@HOME", "PRG"},
        {"averyverylongname.prg", "AVERYVERYLONGNAM", "PRG"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(listed(r.host), std::make_pair(r.name, r.type)) << r.host;
}

TEST(NameForms, HostFormsSpelledOut)
{
    struct row {
        std::string name;
        bool ends;
        const char* host;
    };
    const row rows[] = {
        {"GAME", false, "game"},
        {"\xC7" "AME", false, "Game"},
        {"A\x5C" "B", false, "a%5Cb"},   // the pound sign is no folder separator
        {"..\x5C" "X", false, "%2E.%5Cx"},
        {"A\x5F" "1", false, "a%5F1"},   // the left arrow is not the host's '_'
        {"A\xA4" "B", false, "a_b"},
        {"A\x61" "B", false, "a%61b"},   // shifted in lower-case mode: 'A' would list as 0xC1
        {"100%", false, "100%25"},
        {"A\"B|C<D>", false, "a%22b%7Cc%3Cd%3E"},
        {"X\r", false, "x%0D"},
        {"END.", true, "end%2E"},
        {"END ", true, "end%20"},
        {"END.", false, "end."},
        {"CON", true, "co%4E"},          // a Windows device's name, on every host alike
        {"\xC3ON", false, "Co%4E"},
        {"COM1", false, "com%31"},
        {"NUL", false, "nu%4C"},        // also as NUL.D64, the name of a new disk
        {"CONSOLE", true, "console"},
        {"COM0", true, "com0"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(hostform(r.name, true, r.ends), r.host) << r.name;
        // and back, as a directory's name where it ends the host name, else as a file's
        std::string host = r.ends ? r.host : r.host + std::string(",prg");
        EXPECT_EQ(listed(host, r.ends).first, r.name) << host;
    }
}

} // namespace
