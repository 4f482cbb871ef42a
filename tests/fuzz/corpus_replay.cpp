// Replays a fuzz target's corpus (its seeds and every input that once crashed it) as a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds the bytes of every regular file directly inside ZR_FUZZ_CORPUS to the fuzz entry point of
// whichever target is linked in, all in one process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpus, EveryInputRunsCleanly) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ZR_FUZZ_CORPUS)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // Directory iteration order is unspecified; sorting keeps the order, and with it any state a
    // target carries between inputs, the same from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus in " << ZR_FUZZ_CORPUS;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  0);
    }
}
