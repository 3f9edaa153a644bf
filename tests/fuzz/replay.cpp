// Replays a fuzz target's corpus in the ordinary build, so that every test run checks the
// seeds and every input the fuzzers kept.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

TEST(FuzzCorpus, EveryInputKeepsThePromises)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(nullptr, nullptr);
    std::size_t replayed = 0;
    for (const auto& file : std::filesystem::directory_iterator(FUZZ_CORPUS)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.path().string());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no seeds in " << FUZZ_CORPUS;
}
