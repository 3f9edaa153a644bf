// The seam the fuzzers run behind: drive commands that name the host's root or climb out of
// the tree act on the temporary tree and leave the machine alone.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "drive/drive.h"
#include "link/memlink.h"
#include "platform/hostfs.h"
#include "server/fenneld.h"
#include "tests/fuzz/jail.h"
#include "tests/support/d64check.h"

namespace {

namespace fs = std::filesystem;

TEST(Jail, RootAndParentCommandsStayInsideTheTree)
{
    jail::enter();
    // A name no machine has at its root, within the 16 characters of a name; the drive
    // lowers its case on the host.
    std::string probe = "jailprobe" + std::to_string(::getpid() % 100000);
    std::string upper;
    for (char c : probe)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> commands = {
        "MD//:" + upper,                 // the root named outright
        "CD//",                          // the root as the current directory, then a relative name
        "MD:" + upper + "A",
        "CD:..",                         // '..' at the root stays there
        "CD:..",
        "MD:" + upper + "B",
    };
    for (const auto& command : commands) {
        std::vector<unsigned char> text(command.begin(), command.end());
        text.push_back(0);
        commandchannel(text.data(), text.size() - 1);
    }
    for (const char* suffix : {"", "a", "b"}) {
        fs::path name = probe + suffix;
        bool outside = fs::exists("/" / name);
        if (outside)
            fs::remove("/" / name);
        EXPECT_FALSE(outside) << "/" << name.string() << " was made on the machine";
        EXPECT_TRUE(fs::is_directory(fs::path(jail::root()) / name)) << name.string() << " not made in the tree";
    }
    jail::restore();
}

// The kernel refuses a '..' inside the tree while anything on the machine renames (EAGAIN): the
// seam asks again, or ".." drops out of listings whenever other programs are busy.
TEST(Jail, ParentResolvesWhileTheMachineRenames)
{
    jail::enter();
    fs::path elsewhere = fs::temp_directory_path() / ("jail-renames-" + std::to_string(::getpid()));
    fs::create_directory(elsewhere);
    std::FILE* made = std::fopen((elsewhere / "a").c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        while (!stop) {
            std::rename((elsewhere / "a").c_str(), (elsewhere / "b").c_str());
            std::rename((elsewhere / "b").c_str(), (elsewhere / "a").c_str());
        }
    });
    int failed = 0;
    for (int i = 0; i < 20000; ++i) {
        struct stat status{};
        if (host.lstat("..", &status) != 0 || host.lstat("games/..", &status) != 0)
            ++failed;
    }
    stop = true;
    renamer.join();
    fs::remove_all(elsewhere);
    EXPECT_EQ(failed, 0) << "of 20,000 lookups of '..' while another thread renamed";
    jail::restore();
}


// A SAVE into an image knows the image by its path made absolute through the seam: inside the
// tree that path resolves to the same image after a CD elsewhere, and the blocks go on.
TEST(Jail, ASaveIntoAnImageGoesOnAfterACd)
{
    jail::enter();
    using bytes = std::vector<std::uint8_t>;
    auto command = [](const std::string& text) {
        std::vector<unsigned char> line(text.begin(), text.end());
        line.push_back(0);
        commandchannel(line.data(), line.size() - 1);
    };
    auto exchange = [](const bytes& request) {
        memlink::feed(request);
        memlink::serve(dispatch);
        return memlink::take();
    };
    const bytes block(300, 0x5A);
    bytes write = {0x57, 0x01, 0x2C, 0x01, 0x00}; // channel 1, 300 bytes, the trailing byte
    write.insert(write.end(), block.begin(), block.end());
    write.push_back(0x00);
    memlink::reset();
    command("N:WORK,01");
    command("CD:WORK");
    EXPECT_EQ(exchange({0x4F, 0x01, 'N', 'E', 'W', 0x00}), bytes{0x04});
    EXPECT_EQ(exchange(write), (bytes{0x00, 0x00}));
    command("CD_");
    command("CD:GAMES"); // the process's directory moves with it
    EXPECT_EQ(exchange(write), (bytes{0x00, 0x00})) << "the image at its name not found again";
    EXPECT_EQ(exchange({0x43, 0x01, 0x00}), bytes{0x00});
    d64::image d = d64::readfile(fs::path(jail::root()) / "work.d64");
    EXPECT_EQ(d64::joined(d64::check(d)), "");
    auto files = d64::entries(d);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].closed());
    EXPECT_EQ(d64::chaindata(d, files[0]), std::string(600, 0x5A));
    fs::remove(fs::path(jail::root()) / "work.d64");
    jail::resetchannels();
    jail::restore();
}

} // namespace
