// How fennel types a PC user's text on the Commodore's keyboard, and shows PETSCII back.
#include <gtest/gtest.h>

#include "client/transfers.h"

namespace {

TEST(Typing, LettersArrowAndEscapes)
{
    struct row {
        const char* typed;
        client::bytes petscii;
    };
    const row rows[] = {
        {"game", {0x47, 0x41, 0x4D, 0x45}},       // unshifted letters
        {"Game", {0xC7, 0x41, 0x4D, 0x45}},       // a shifted letter
        {"cd_", {0x43, 0x44, 0x5F}},              // the left arrow
        {"@0:a*,p,w", {'@', '0', ':', 0x41, '*', ',', 0x50, ',', 0x57}},
        {"c\\xd0", {0x43, 0xD0}},                 // any byte by its code
        {"\\x4", {'\\', 0x58, '4'}},              // not an escape: typed as it stands
    };
    for (const auto& r : rows) {
        EXPECT_EQ(client::typed(r.typed), r.petscii) << r.typed;
    }
    EXPECT_EQ(client::shown(client::typed("Game,prg")), "gAME,PRG") << "as the screen shows them";
}

} // namespace
