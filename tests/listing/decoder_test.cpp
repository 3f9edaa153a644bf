// The BASIC decoder on its own: tokens, quotes, character sets and malformed programs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client/listing.h"

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::vector<std::uint8_t> program(std::string_view bytes) { return {bytes.begin(), bytes.end()}; }

TEST(BasicDecoder, LinesAsListPrintsThem)
{
    struct row {
        std::string_view line; // one line's bytes after the link: number, text, 0
        client::charset set;
        const char* listed;
    };
    const row rows[] = {
        {"\x0a\x00\x99\x22HI\x22\x00"sv, client::charset::uppercase, "10 PRINT\"HI\""},
        {"\x0a\x00\x22\x99\x22\x00"sv, client::charset::uppercase, "10 \"{$99}\""}, // no token in quotes
        {"\x01\x00\x22\xC7\x41ME\x22\x00"sv, client::charset::lowercase, "1 \"Game\""},
        {"\x01\x00\x22\xC7\x41ME\x22\x00"sv, client::charset::uppercase, "1 \"{$c7}AME\""},
        {"\x01\x00\x12\x22 \x22 \xD0\x00"sv, client::charset::uppercase, "1 {rvs on}\" \" {$d0}"},
        {"\xff\xff\x9e\xff\x00"sv, client::charset::uppercase, "65535 SYS\u03C0"},
    };
    for (const auto& r : rows) {
        std::string bytes = "\x01\x08\x01\x01"s + std::string(r.line) + "\x00\x00"s;
        std::string error;
        auto decoded = client::decodebasic(program(bytes), r.set, &error);
        ASSERT_TRUE(decoded) << r.listed << ": " << error;
        EXPECT_EQ(decoded->loadaddress, 0x0801);
        ASSERT_EQ(decoded->lines.size(), 1u);
        EXPECT_EQ(client::listline(decoded->lines[0]), r.listed);
    }
}

TEST(BasicDecoder, RefusesWhatIsNotOneWholeProgram)
{
    const std::string_view rows[] = {
        ""sv,
        "\x01\x04"sv,                                // no end
        "\x01\x04\x01\x01\x0a\x00\x99"sv,            // a line without its 0
        "\x01\x04\x01\x01\x0a\x00\x99\x00"sv,        // no end after the line
        "\x01\x04\x01\x01\x0a"sv,                    // a cut line number
        "\x01\x04\x01\x01\x0a\x00\x99\x00\x00\x00X"sv, // bytes after the end
    };
    for (auto bytes : rows) {
        std::string error;
        EXPECT_FALSE(client::decodebasic(program(bytes), client::charset::uppercase, &error))
            << bytes.size() << " bytes";
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
