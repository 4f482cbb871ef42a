/*
 * Checks how BuildCaches turns the cache descriptors of one processor into cache records, either
 * for the package (no core given) or for a single core. The fixture supplies a processor record
 * with recognisable status values, and Ids reduces a build to its device names, so most cases
 * compare only which records appear and in what order. The other tests look at the values inside a
 * record, the level codes, and a build that fails because the computer name cannot be read.
 */
#include "inventory/cache_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using zr::cpuid::CacheDescriptor;
using zr::test::EndsWith;

// In the expected names, type 3 appears as Data, 2 as Instruction and 4 as Unified. Line size and
// associativity are the same for every descriptor, so a test that checks one of them sets its own
// value.
CacheDescriptor Cache(std::uint16_t level, std::uint16_t type, std::uint32_t size_kb,
                      std::uint16_t shared_by = 1) {
    CacheDescriptor d;
    d.Level = level;
    d.CacheType = type;
    d.SizeKB = size_kb;
    d.SharedBy = shared_by;
    d.LineSize = 64;
    d.Associativity = 6;
    return d;
}

const CacheDescriptor kL1d = Cache(1, 3, 32);
const CacheDescriptor kL1i = Cache(1, 2, 32);
const CacheDescriptor kL2Shared = Cache(2, 4, 256, 2);
const CacheDescriptor kL3 = Cache(3, 4, 12288, 16);

class CacheBuilderTest : public zr::test::InventoryTest {
  protected:
    CacheBuilderTest() {
        processor_.OperationalStatus = {3, 5};
        processor_.StatusDescriptions = {L"a", L"b"};
        processor_.HealthState = 20;
    }
    std::vector<std::wstring> Ids(std::optional<int> core, const std::vector<CacheDescriptor>& descriptors,
                                  CacheLayout layout, bool* ok = nullptr) {
        // The three blank records would show up as extra empty names if BuildCaches appended to
        // the list instead of replacing it.
        zr::inventory::RecordList<CProcessorCacheRecord> records(3);  // emptied first
        const bool result = BuildCaches(processor_, 1, core, &records, descriptors, layout);
        if (ok) *ok = result;
        std::vector<std::wstring> ids;
        for (const CProcessorCacheRecord& r : records) ids.push_back(r.DeviceID.str());
        return ids;
    }
    CProcessorRecord processor_;
};

TEST_F(CacheBuilderTest, DescriptorOrdersAndLayouts) {
    using IdList = std::vector<std::wstring>;
    struct Case {
        const char* what;
        std::vector<CacheDescriptor> descriptors;
        CacheLayout layout;
        std::optional<int> core;
        IdList expected;
    };
    const std::vector<CacheDescriptor> usual = {kL1d, kL1i, kL2Shared, kL3};
    const std::vector<CacheDescriptor> l2_first = {kL2Shared, kL1d, kL1i, kL3};
    // The layout is cores, then threads per core. With {4, 2} and a level 2 shared by 2, core 1
    // receives the records for all four cores: cache 1 for cores 1 and 2, cache 2 for cores 3 and
    // 4. The trailing space belongs to those names. This expansion ends core 1's build, so
    // descriptor order matters: with level 2 first, its level 1 caches never appear.
    const Case cases[] = {
        {"package level: level 3 only", usual, {4, 2}, std::nullopt, {L"Proc 1, Level 3 Unified Cache"}},
        {"hyper-threaded core 1 holds the shared level 2 expansion",
         usual,
         {4, 2},
         1,
         {L"Proc 1, Core 1, Level 1 Data Cache", L"Proc 1, Core 1, Level 1 Instruction Cache",
          L"Proc 1, Level 2 Unified Cache 1 Core 1 ", L"Proc 1, Level 2 Unified Cache 1 Core 2 ",
          L"Proc 1, Level 2 Unified Cache 2 Core 3 ", L"Proc 1, Level 2 Unified Cache 2 Core 4 "}},
        {"hyper-threaded core 3 has its level 1 caches only",
         usual,
         {4, 2},
         3,
         {L"Proc 1, Core 3, Level 1 Data Cache", L"Proc 1, Core 3, Level 1 Instruction Cache"}},
        {"one thread per core: level 2 per core",
         usual,
         {4, 1},
         2,
         {L"Proc 1, Core 2, Level 1 Data Cache", L"Proc 1, Core 2, Level 1 Instruction Cache",
          L"Proc 1, Core 2, Level 2 Unified Cache"}},
        {"level 2 first: core 1 gets nothing after the expansion",
         l2_first,
         {4, 2},
         1,
         {L"Proc 1, Level 2 Unified Cache 1 Core 1 ", L"Proc 1, Level 2 Unified Cache 1 Core 2 ",
          L"Proc 1, Level 2 Unified Cache 2 Core 3 ", L"Proc 1, Level 2 Unified Cache 2 Core 4 "}},
        {"level 2 first: core 2 gets its level 1 caches",
         l2_first,
         {4, 2},
         2,
         {L"Proc 1, Core 2, Level 1 Data Cache", L"Proc 1, Core 2, Level 1 Instruction Cache"}},
        {"levels above 3 are ignored",
         {Cache(4, 4, 1024), kL3},
         {4, 1},
         std::nullopt,
         {L"Proc 1, Level 3 Unified Cache"}},
        {"an unknown level 0 cache of unknown type",
         {Cache(0, 0, 16)},
         {2, 1},
         1,
         {L"Proc 1, Core 1, Level 0 Unified Cache"}},
        {"a level 2 shared by 0 gives nothing rather than dividing by 0",
         {Cache(2, 4, 256, 0), kL1d},
         {4, 2},
         1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(Ids(c.core, c.descriptors, c.layout, &ok), c.expected);
        // An empty result still counts as success, as in the case shared by 0.
        EXPECT_TRUE(ok);
    }
}

TEST_F(CacheBuilderTest, RecordValues) {
    zr::inventory::RecordList<CProcessorCacheRecord> records;
    CacheDescriptor l3 = kL3;
    // 7 differs from the 6 that Cache sets, so the record's value must come from this descriptor.
    l3.Associativity = 7;
    ASSERT_TRUE(BuildCaches(processor_, 2, std::nullopt, &records, {l3}, {4, 2}));
    ASSERT_EQ(records.size(), 1u);
    const CProcessorCacheRecord& r = records[0];
    EXPECT_EQ(r.DeviceID, L"Proc 2, Level 3 Unified Cache");
    EXPECT_EQ(r.Caption, L"Level 3 Unified Cache");
    EXPECT_EQ(r.Description, r.Caption);
    EXPECT_EQ(r.ElementName, r.Caption);
    EXPECT_EQ(r.BlockSize, 1u);
    // Blocks are 1 byte, so the count is the size in bytes: 12288 KB * 1024 = 12582912.
    EXPECT_EQ(r.NumberOfBlocks, 12582912u);
    EXPECT_EQ(r.Level, 5);
    EXPECT_EQ(r.CacheType, 4);
    EXPECT_EQ(r.Associativity, 7);
    EXPECT_EQ(r.LineSize, 64u);
    EXPECT_EQ(r.OperationalStatus, processor_.OperationalStatus);
    EXPECT_EQ(r.StatusDescriptions, processor_.StatusDescriptions);
    EXPECT_EQ(r.HealthState, 20);
    EXPECT_EQ(r.SetMask, 0x60FFFu);  // all but the five "Other...Description" texts
    EXPECT_TRUE(EndsWith(
        r.ObjectPath,
        L"\\root\\ZRX:ZR_ProcessorCacheMemory.CreationClassName=\"ZR_ProcessorCacheMemory\","
        L"DeviceID=\"Proc 2, Level 3 Unified Cache\",SystemCreationClassName=\"ZR_WinComputerSystem\","
        L"SystemName=\"host1\""));
}

TEST_F(CacheBuilderTest, CimLevelCodes) {
    // A known level is stored as its number plus 2, while 0 stays 0. Level 3, stored as 5, is
    // checked in RecordValues because it appears only in a build without a core.
    const std::pair<std::uint16_t, std::uint16_t> levels[] = {{1, 3}, {2, 4}, {0, 0}};
    for (const auto& [level, code] : levels) {
        SCOPED_TRACE(level);
        zr::inventory::RecordList<CProcessorCacheRecord> records;
        ASSERT_TRUE(BuildCaches(processor_, 1, 1, &records, {Cache(level, 3, 32)}, {2, 1}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Level, code);
    }
}

TEST_F(CacheBuilderTest, WithoutAComputerNameTheBuildStopsAtTheFirstRecord) {
    computer_name_.Fail();
    // ok starts as true so that the false below must come from BuildCaches.
    bool ok = true;
    EXPECT_TRUE(Ids(1, {kL1d, kL1i}, {2, 1}, &ok).empty());
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace zr::inventory
