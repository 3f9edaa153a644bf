// The virtual cable's registers: what Out32 stores, what Inp32 returns, and the strobe counter,
// seen by a second mapping of the port file as the client sees them.
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/portfile.h"

namespace {

using inpfunction = short (*)(short);
using outfunction = void (*)(short, short);

// The library maps its file once, when it is loaded: one file per test process, reset (in
// place, so the mapping stays) before each test.
class VirtualCable : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        path = std::string(dir) + "/port";
        ASSERT_TRUE(client::createportfile(path));
        setenv("FENNELD_PORTFILE", path.c_str(), 1);
        void* library = dlopen(VIRTUALCABLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        inp32 = reinterpret_cast<inpfunction>(dlsym(library, "Inp32"));
        out32 = reinterpret_cast<outfunction>(dlsym(library, "Out32"));
    }
    static void TearDownTestSuite()
    {
        unlink(path.c_str());
        rmdir(dir);
    }
    void SetUp() override
    {
        ASSERT_TRUE(inp32 && out32);
        ASSERT_TRUE(client::createportfile(path));
        ASSERT_TRUE(client.map(path));
    }
    std::uint8_t strobes() { return client.load(portfile::strobe); }

    static inline char dir[32] = "/tmp/fenneld-vc-XXXXXX";
    static inline std::string path;
    static inline inpfunction inp32 = nullptr;
    static inline outfunction out32 = nullptr;
    client::portmap client;
};

TEST_F(VirtualCable, RegistersAsBothSidesSeeThem)
{
    out32(0x378, 0x1A5); // only the low 8 bits reach the register
    EXPECT_EQ(client.load(portfile::data), 0xA5);
    EXPECT_EQ(inp32(0x378), 0xA5);

    client.store(portfile::status, 0xB0);
    out32(0x379, 0x00); // the status register is the client's
    EXPECT_EQ(client.load(portfile::status), 0xB0);
    EXPECT_EQ(inp32(0x379), 0xB0);

    // Wiring D reads the control lines back: what the server wrote, OR what the client pulls.
    out32(0x37A, 0x08);
    client.store(portfile::pulled, 0x03);
    EXPECT_EQ(client.load(portfile::control), 0x08);
    EXPECT_EQ(inp32(0x37A), 0x0B);
    client.store(portfile::pulled, 0x00);
    EXPECT_EQ(inp32(0x37A), 0x08);
}

TEST_F(VirtualCable, StrobeCountsFallingEdgesOfDataBit7)
{
    const struct {
        short value;
        std::uint8_t strobes; // after the store
    } stores[] = {
        {0x85, 0}, {0x05, 1}, // a half sent: strobe high, then low with the half kept
        {0x8A, 1}, {0x0A, 2}, {0x00, 2}, // no edge: bit 7 was already 0
        {0x80, 2}, {0x80, 2}, {0x7F, 3}, // a repeated high is one pulse
    };
    for (const auto& s : stores) {
        out32(0x378, s.value);
        EXPECT_EQ(strobes(), s.strobes) << "after storing " << s.value;
    }
    client.store(portfile::strobe, 0xFF);
    out32(0x378, 0x80);
    out32(0x378, 0x00);
    EXPECT_EQ(strobes(), 0x00) << "the counter wraps at 256";
}

} // namespace
