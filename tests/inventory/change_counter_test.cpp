/*
 * Checks the processor event counter against a registry that starts without its key, holds a value
 * or refuses access. A read that cannot get the value gives 0, and NeedsRebuild then asks for a
 * rebuild but leaves the caller's last count alone. NextGeneration is checked to skip 0 and 1.
 */
#include "inventory/change_counter.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using ChangeCounterTest = zr::test::InventoryTest;

TEST_F(ChangeCounterTest, ReadingCreatesTheKeyAsAVolatileKey) {
    EXPECT_EQ(ReadProcessorEventCounter(), 0u);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProcIndicationKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Below a volatile key only volatile keys can be made.
    HKEY child = nullptr;
    EXPECT_NE(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication\\Persistent",
                        0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &child, nullptr),
        ERROR_SUCCESS);
}

TEST_F(ChangeCounterTest, AnUnreadableCounterReadsAsZero) {
    SetCounter(7);
    EXPECT_EQ(ReadProcessorEventCounter(), 7u);
    {
        zr::platform::ScopedRegistryFailure broken(ERROR_ACCESS_DENIED);
        EXPECT_EQ(ReadProcessorEventCounter(), 0u);
        std::uint32_t last = 7;
        EXPECT_TRUE(NeedsRebuild(true, &last));
        // The failed read must not overwrite last: once the registry answers again, 7 still equals
        // the counter and no rebuild is due.
        EXPECT_EQ(last, 7u);
    }
    std::uint32_t last = 7;
    EXPECT_FALSE(NeedsRebuild(true, &last));
    // With false as the first argument a rebuild is due although the counter still matches last.
    EXPECT_TRUE(NeedsRebuild(false, &last));
}

TEST(NextGenerationTest, ZeroAndOneBecomeTwo) {
    EXPECT_EQ(NextGeneration(0), 2u);
    EXPECT_EQ(NextGeneration(1), 2u);
    EXPECT_EQ(NextGeneration(2), 3u);
}

}  // namespace
}  // namespace zr::inventory
