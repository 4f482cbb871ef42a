// On this machine, the level 1 and 2 caches that the processor identification instruction gives
// must agree with what the kernel reports under /sys/devices/system/cpu/cpu0/cache.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpuid/cache_discovery.h"
#include "platform/cpuid.h"

namespace zr::cpuid {
namespace {

// Gives an empty string when the file cannot be read. For the numeric fields std::stoul then
// throws, which fails the test.
std::string ReadLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The kernel's ways as the CIM associativity code of the rules (fully associative: 0 ways).
std::uint16_t WaysToCode(unsigned ways) {
    // Way counts without a code of their own, such as 12, give 1.
    switch (ways) {
        case 0:
            return 5;
        case 1:
            return 2;
        case 2:
            return 3;
        case 4:
            return 4;
        case 8:
            return 6;
        case 16:
            return 7;
        default:
            return 1;
    }
}

// The words are the kernel's. An unknown one gives 0.
std::uint16_t TypeToCode(const std::string& type) {
    if (type == "Data") return 3;
    if (type == "Instruction") return 2;
    if (type == "Unified") return 4;
    return 0;
}

TEST(CacheDiscoveryOnThisMachine, LevelsOneAndTwoAgreeWithTheKernel) {
    const std::filesystem::path root = "/sys/devices/system/cpu/cpu0/cache";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no cache description from the kernel";
    // The kernel describes cpu0; run the instruction there too.
    cpu_set_t set;
    // The pinning comes before the instruction is executed, and it stays in force for this thread
    // after the test.
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) GTEST_SKIP() << "cannot run on cpu0";
    zr::platform::UseRealCpuid();

    const zr::platform::CpuidRegisters leaf0 = zr::platform::Cpuid(0, 0);
    // The vendor is spread over EBX, EDX and ECX, so all three must match.
    const bool known_vendor =
        (leaf0.ebx == 0x756e6547 && leaf0.edx == 0x49656e69 && leaf0.ecx == 0x6c65746e) ||
        (leaf0.ebx == 0x68747541 && leaf0.edx == 0x69746e65 && leaf0.ecx == 0x444d4163);
    std::vector<CacheDescriptor> caches;
    ASSERT_TRUE(EnumerateCaches(&caches));
    if (!known_vendor) {
        // For another vendor the call still succeeds but has to leave the list empty.
        EXPECT_TRUE(caches.empty());
        return;
    }

    int compared = 0;
    for (const auto& index : std::filesystem::directory_iterator(root)) {
        // A prefix test: rfind from position 0 matches only at the start, so entries other than
        // the index directories are passed over.
        if (index.path().filename().string().rfind("index", 0) != 0) continue;
        const unsigned level = std::stoul(ReadLine(index.path() / "level"));
        if (level > 2) continue;
        const std::string type = ReadLine(index.path() / "type");
        const std::string size = ReadLine(index.path() / "size");  // "32K"
        // Parsing stops at the first character that is no digit, so "32K" gives 32.
        const unsigned size_kb = std::stoul(size);
        const unsigned ways = std::stoul(ReadLine(index.path() / "ways_of_associativity"));
        const unsigned line = std::stoul(ReadLine(index.path() / "coherency_line_size"));
        SCOPED_TRACE("level " + std::to_string(level) + " " + type);
        const CacheDescriptor* match = nullptr;
        for (const CacheDescriptor& d : caches) {
            // Level and type together pick the cache, because level 1 usually has one for data and
            // one for instructions.
            if (d.Level == level && d.CacheType == TypeToCode(type)) match = &d;
        }
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->SizeKB, size_kb);
        EXPECT_EQ(match->Associativity, WaysToCode(ways));
        EXPECT_EQ(match->LineSize, line);
        ++compared;
    }
    // Without this the test would pass when no level 1 or 2 entry was found to compare.
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zr::cpuid
