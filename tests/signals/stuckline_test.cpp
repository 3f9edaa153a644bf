// SIGTERM while the serial line cannot take the server's bytes: the client asks for 64 KiB and
// reads none of it, so the line fills and every write and drain waits. The shutdown's own flush
// must still end: the program writes "Terminated." and exits 0 within a bound, whenever the
// signal comes.
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace {

TEST(StuckSerialLine, ShutdownEndsWhateverTheLineHolds)
{
    for (int delayms : {0, 20, 100, 400, 1500}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayms) + " ms into the reply");
        e2e::server s(e2e::serialtarget());
        {
            std::ofstream big(s.workpath("big.prg"), std::ios::binary);
            big << std::string(65535, 'B');
        }
        ASSERT_TRUE(s.start());
        const std::uint8_t open[] = {0x4F, 0x00, 'B', 'I', 'G', 0x00};
        for (auto b : open)
            ASSERT_TRUE(s.link().put(b));
        std::uint8_t status = 0;
        ASSERT_TRUE(s.link().send() && s.link().get(status));
        ASSERT_EQ(status, 0x00);
        const std::uint8_t read[] = {0x52, 0x00, 0x00, 0x00, 0x00}; // length 0: 64 KiB
        for (auto b : read)
            ASSERT_TRUE(s.link().put(b));
        ASSERT_TRUE(s.link().send());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayms));

        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(s.stop(SIGTERM, 10000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8)) << "the shutdown waited";
        auto lines = s.loglines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().ends_with("Terminated.")) << lines.back();
    }
}

} // namespace
