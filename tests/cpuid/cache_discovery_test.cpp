/*
 * Tests EnumerateCaches against replayed register dumps instead of the running processor.
 * Enumerate installs a dump, runs the call and returns the descriptors, which are compared as
 * whole lists, so order and count matter as well as the fields. Small hand-written dumps check
 * single bit fields and the choice between leaf 4, leaf 2 and the AMD extended leaves; files from
 * real machines check the same rules together. PrintTo makes a failed comparison readable.
 */
#include "cpuid/cache_discovery.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cpuid.h"
#include "tests/support/temp_root.h"

namespace zr::cpuid {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the named namespace;
// inside the unnamed one below it would not be found and failures would print raw bytes.
void PrintTo(const CacheDescriptor& d, std::ostream* os) {
    *os << "{assoc " << d.Associativity << ", type " << d.CacheType << ", " << d.SizeKB << " KB, line "
        << d.LineSize << ", L" << d.Level << ", read " << d.ReadPolicy << ", write " << d.WritePolicy
        << ", shared by " << d.SharedBy << "}";
}

namespace {

// Associativity, CacheType, SizeKB, LineSize, Level, ReadPolicy, WritePolicy, SharedBy.
CacheDescriptor D(std::uint16_t assoc, std::uint16_t type, std::uint32_t kb, std::uint32_t line,
                  std::uint16_t level, std::uint16_t shared_by) {
    // The two zeros are ReadPolicy and WritePolicy, which these tests expect to stay 0 in every
    // row.
    return CacheDescriptor{assoc, type, kb, line, level, 0, 0, shared_by};
}

std::vector<CacheDescriptor> Enumerate(const std::string& dump) {
    // The dump is tied to this object's scope, so it must be alive during the call below and is
    // named for that reason; an unnamed temporary would end at once.
    zr::platform::ScopedCpuidDump replay(dump);
    // Two entries are there beforehand, so a call that appended without clearing the list would
    // return two too many.
    std::vector<CacheDescriptor> caches(2);  // emptied first
    EXPECT_TRUE(EnumerateCaches(&caches));
    return caches;
}

// EAX of leaf 0 is the highest basic leaf. Here it is 0xb, so leaf 4 is within reach and the rows
// append its sub-leaves.
constexpr const char* kIntel =
    "   0x00000000 0x00: eax=0x0000000b ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n";
// The same vendor with highest leaf 2, so leaf 4 is out of range and the descriptor bytes of leaf
// 2 have to be used.
constexpr const char* kIntelLeaf2Only =
    "   0x00000000 0x00: eax=0x00000002 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n";
// The highest basic leaf is only 1, which does not matter here: the AMD rows supply their own
// limit in leaf 0x80000000.
constexpr const char* kAmd =
    "   0x00000000 0x00: eax=0x00000001 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n";

// Leaf 4 stores most fields as the value minus 1. In the first row EBX 0x01c0003f gives 8 ways, 1
// partition and 64-byte lines, and ECX 0x3f gives 64 sets: 8 * 1 * 64 * 64 bytes is 32 KB. EAX
// 0x4121 gives type 1, level 1 and 1 + 1 = 2 sharers. In the second row 0x01c0103f has 2
// partitions, so 8 * 2 * 64 * 1024 bytes is 1024 KB, and the fully associative cache of 4 * 64
// bytes rounds down to 0 KB.
TEST(EnumerateCachesTest, RegisterFieldsByTheirBitPositions) {
    struct Case {
        const char* what;
        std::string dump;
        std::vector<CacheDescriptor> expected;
    };
    // In leaf 2 the low byte of EAX is the repeat count, so 0x7b660001 yields 0x7b, then 0x66,
    // while EBX 0x80000030 is skipped whole for its bit 31. The AMD level 3 size is in bits 31 to
    // 18: 0x0080a040 gives 32 units of 512 KB, or 16384 KB, whereas 0x0003f000 gives 0 and
    // therefore no level 3. With 0x80000005 as the highest extended leaf, the filled leaf
    // 0x80000006 must not be read.
    const Case cases[] = {
        {"leaf 4 with four caches, in sub-leaf order",
         std::string(kIntel) +
             "   0x00000004 0x00: eax=0x00004121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
             "   0x00000004 0x01: eax=0x00004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
             "   0x00000004 0x02: eax=0x00004143 ebx=0x01c0003f ecx=0x000003ff edx=0x00000000\n"
             "   0x00000004 0x03: eax=0x0003c163 ebx=0x03c0003f ecx=0x00001fff edx=0x00000000\n",
         {D(6, 3, 32, 64, 1, 2), D(6, 2, 32, 64, 1, 2), D(6, 4, 512, 64, 2, 2), D(7, 4, 8192, 64, 3, 16)}},
        {"leaf 4: twelve ways are other, the fully associative bit wins, partitions multiply",
         std::string(kIntel) +
             "   0x00000004 0x00: eax=0x00000143 ebx=0x02c0003f ecx=0x00000fff edx=0x00000000\n"
             "   0x00000004 0x01: eax=0x00000321 ebx=0x00c0003f ecx=0x00000000 edx=0x00000000\n"
             "   0x00000004 0x02: eax=0x00000143 ebx=0x01c0103f ecx=0x000003ff edx=0x00000000\n"
             "   0x00000004 0x03: eax=0x00000024 ebx=0x0000003f ecx=0x0000003f edx=0x00000000\n",
         {D(1, 4, 3072, 64, 2, 1), D(5, 3, 0, 64, 1, 1), D(6, 4, 1024, 64, 2, 1), D(1, 0, 4, 64, 1, 1)}},
        {"leaf 4 is preferred to leaf 2",
         std::string(kIntel) +
             "   0x00000002 0x00: eax=0x00002c01 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
             "   0x00000004 0x00: eax=0x00000121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n",
         {D(6, 3, 32, 64, 1, 1)}},
        {"leaf 2 with 0x2C",
         std::string(kIntelLeaf2Only) +
             "   0x00000002 0x00: eax=0x00002c01 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n",
         {D(6, 3, 32, 64, 1, 1)}},
        {"leaf 2: bytes 3 to 1 of EAX, then 3 to 0 of each register with bit 31 clear; unknown bytes ignored",
         std::string(kIntelLeaf2Only) +
             "   0x00000002 0x00: eax=0x7b660001 ebx=0x80000030 ecx=0x0000497d edx=0x00702506\n",
         {D(6, 4, 512, 64, 2, 1), D(4, 3, 8, 64, 1, 1), D(7, 4, 4096, 64, 3, 1), D(6, 4, 2048, 64, 2, 1),
          D(6, 4, 2048, 64, 3, 1), D(4, 2, 8, 32, 1, 1)}},
        {"leaf 2 with a repeat count other than 1 gives nothing",
         std::string(kIntelLeaf2Only) +
             "   0x00000002 0x00: eax=0x00002c02 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n",
         {}},
        {"AMD without a level 3",
         std::string(kAmd) +
             "   0x80000000 0x00: eax=0x80000008 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
             "   0x80000005 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x40020140 edx=0x40ff0140\n"
             "   0x80000006 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x04008140 edx=0x0003f000\n",
         {D(3, 3, 64, 64, 1, 1), D(5, 2, 64, 64, 1, 1), D(7, 4, 1024, 64, 2, 1)}},
        {"AMD level 3 in 512 KB units; associativity codes outside the map are other",
         std::string(kAmd) +
             "   0x80000000 0x00: eax=0x80000006 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
             "   0x80000005 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x20100140 edx=0x20030140\n"
             "   0x80000006 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x0200f140 edx=0x0080a040\n",
         {D(7, 3, 32, 64, 1, 1), D(1, 2, 32, 64, 1, 1), D(5, 4, 512, 64, 2, 1), D(1, 4, 16384, 64, 3, 1)}},
        {"AMD with only leaf 0x80000005",
         std::string(kAmd) +
             "   0x80000000 0x00: eax=0x80000005 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
             "   0x80000005 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x10080120 edx=0x10040120\n"
             "   0x80000006 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x0200f140 edx=0x0080a040\n",
         {D(6, 3, 16, 32, 1, 1), D(4, 2, 16, 32, 1, 1)}},
        {"another vendor",
         "   0x00000000 0x00: eax=0x0000000b ebx=0x746e6543 ecx=0x736c7561 edx=0x48727561\n"
         "   0x00000004 0x00: eax=0x00000121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
         "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
         "   0x80000005 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x40020140 edx=0x40020140\n",
         {}},
        {"no leaves at all", "", {}},
    };
    for (const Case& c : cases) {
        // The description names the failing row, as the comparison itself shows only the two
        // lists.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Enumerate(c.dump), c.expected);
    }
}

// Enumeration normally stops at a sub-leaf of type 0. All 200 sub-leaves here describe a valid
// cache, so only the limit of 64 entries can end the loop before the dump runs out.
TEST(EnumerateCachesTest, ALeaf4ThatNeverEndsIsCutShort) {
    std::string dump = kIntel;
    for (int n = 0; n < 200; ++n) {
        char line[128];
        // The sub-leaf number is written in hexadecimal like the rest of the dump, so the lines
        // run from 0x00 to 0xc7 without a gap.
        std::snprintf(line, sizeof line,
                      "   0x00000004 0x%02x: eax=0x00000121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n",
                      n);
        dump += line;
    }
    const std::vector<CacheDescriptor> caches = Enumerate(dump);
    EXPECT_EQ(caches.size(), 64u);
}

// The real dumps against what the rules give. Where the README's documented caches differ, the
// rule that makes the difference is named.
TEST(EnumerateCachesTest, RealDumps) {
    struct Case {
        const char* file;
        std::vector<CacheDescriptor> expected;
    };
    // The sharing count comes from leaf 4 and is the field's range, not a count of threads in use,
    // so it can exceed what the machine has. Rows decoded from leaf 2 or the AMD leaves have no
    // such field and expect 1.
    const Case cases[] = {
        // Highest basic leaf 1 does not matter: the AMD leaves are extended ones. No level 3.
        {"AuthenticAMD0000F51_K8_Sledgehammer.raw",
         {D(3, 3, 64, 64, 1, 1), D(3, 2, 64, 64, 1, 1), D(7, 4, 1024, 64, 2, 1)}},
        // Level 3 of 48 ways: the nibble 0xC is outside the map (other). The legacy field states the
        // package's 12 MB where the documentation counts 6 MB per module group.
        {"AuthenticAMD0600F12_Interlagos.raw",
         {D(4, 3, 16, 64, 1, 1), D(3, 2, 64, 64, 1, 1), D(7, 4, 2048, 64, 2, 1), D(1, 4, 12288, 64, 3, 1)}},
        // Level 3: the legacy field gives the whole package (64 MB, not 8 MB per core complex) and
        // its associativity code 0xC is other.
        {"AuthenticAMD0800F12_K17_Zen.raw",
         {D(6, 3, 32, 64, 1, 1), D(4, 2, 64, 64, 1, 1), D(6, 4, 512, 64, 2, 1), D(1, 4, 65536, 64, 3, 1)}},
        {"AuthenticAMD0830F10_K17_Rome.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(6, 4, 512, 64, 2, 1), D(1, 4, 262144, 64, 3, 1)}},
        {"AuthenticAMD0A00F11_K19_Milan_02.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(6, 4, 512, 64, 2, 1), D(1, 4, 262144, 64, 3, 1)}},
        {"amd-epyc-milan-vm.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(6, 4, 512, 64, 2, 1), D(1, 4, 262144, 64, 3, 1)}},
        // Level 3 of 48 ways: other; the documented 6 MB is what the field gives here.
        {"AuthenticAMD0100F80_K10_Istanbul.raw",
         {D(3, 3, 64, 64, 1, 1), D(3, 2, 64, 64, 1, 1), D(7, 4, 512, 64, 2, 1), D(1, 4, 6144, 64, 3, 1)}},
        // Leaf 2 only: 0x66, 0x7B, 0x25; the trace cache descriptor 0x70 is not in the table.
        {"GenuineIntel0000F25_P4_Gallatin.raw",
         {D(4, 3, 8, 64, 1, 1), D(6, 4, 512, 64, 2, 1), D(6, 4, 2048, 64, 3, 1)}},
        // Leaf 4: the trace cache is not reported there, so there is no level 1 instruction cache.
        {"GenuineIntel0000F68_P4_Tulsa.raw",
         {D(6, 3, 16, 64, 1, 2), D(6, 4, 1024, 64, 2, 2), D(7, 4, 16384, 64, 3, 4)}},
        // 24 ways: other.
        {"GenuineIntel0010676_Harpertown.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(1, 4, 6144, 64, 2, 2)}},
        // 12 ways: other.
        {"GenuineIntel0010676_Penryn.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(1, 4, 3072, 64, 2, 2)}},
        {"GenuineIntel00106A2_Nehalem-EP.raw",
         {D(6, 3, 32, 64, 1, 2), D(4, 2, 32, 64, 1, 2), D(6, 4, 256, 64, 2, 2), D(7, 4, 8192, 64, 3, 16)}},
        // 12 ways at levels 2 and 3: other.
        {"GenuineIntel00106D1_Dunnington.raw",
         {D(6, 3, 32, 64, 1, 1), D(6, 2, 32, 64, 1, 1), D(1, 4, 3072, 64, 2, 2), D(1, 4, 12288, 64, 3, 8)}},
        // 20 ways at level 3: other.
        {"GenuineIntel00306F2_HaswellEP.raw",
         {D(6, 3, 32, 64, 1, 2), D(6, 2, 32, 64, 1, 2), D(6, 4, 256, 64, 2, 2), D(1, 4, 46080, 64, 3, 64)}},
        // 11 ways at level 3 (24.75 MB): other.
        {"GenuineIntel0050654_SkylakeXeon.raw",
         {D(6, 3, 32, 64, 1, 2), D(6, 2, 32, 64, 1, 2), D(7, 4, 1024, 64, 2, 2), D(1, 4, 25344, 64, 3, 64)}},
        // The file holds no leaf at all: every leaf reads 0, so the vendor is neither of the two.
        {"GenuineIntel00306E4_IvyBridgeEP.raw", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = zr::test::SharedDataPath(std::string("cpuid/") + c.file);
        // This leaves the whole test at the first file that is absent, so the remaining rows are
        // not checked either.
        if (path.empty()) GTEST_SKIP() << "the shared CPUID dumps are absent";
        std::ifstream in(path, std::ios::binary);
        // Reads the file to its end, newlines included, because Enumerate takes the dump as one
        // string. The extra parentheses keep the line from being parsed as a function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Enumerate(text), c.expected);
    }
}

}  // namespace
}  // namespace zr::cpuid
