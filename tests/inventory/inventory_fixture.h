// A fresh machine with the real string table, a known computer name, the x64 architecture and a
// CPUID dump of a processor with four caches, for tests that rebuild an inventory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "inventory/change_counter.h"
#include "inventory/processor_inventory.h"
#include "module/resources.h"
#include "platform/cpuid.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/inventory/fake_inventory_sources.h"
#include "tests/support/temp_root.h"

namespace zr::test {

// An Intel processor with leaf 4: L1 data and instruction 32 KB 8-way, L2 512 KB 8-way shared by
// 2, L3 8 MB 16-way shared by 16.
inline constexpr const char* kFourCacheDump =
    "CPU:\n"
    "   0x00000000 0x00: eax=0x0000000b ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
    "   0x00000004 0x00: eax=0x00004121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x00000004 0x01: eax=0x00004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x00000004 0x02: eax=0x00004143 ebx=0x01c0003f ecx=0x000003ff edx=0x00000000\n"
    "   0x00000004 0x03: eax=0x0003c163 ebx=0x03c0003f ecx=0x00001fff edx=0x00000000\n"
    "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n";

class InventoryTest : public ::testing::Test {
  protected:
    InventoryTest()
        : name_override_(&computer_name_), arch_(PROCESSOR_ARCHITECTURE_AMD64), cpuid_(kFourCacheDump) {
        zr::module::RegisterModuleResourcesForTests();
    }

    static void SetCounter(DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, zr::inventory::kProcIndicationKey, 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, zr::inventory::kProcessorEventValue, 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&value), sizeof(value)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void RemoveCounter() {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, zr::inventory::kProcIndicationKey, 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            static_cast<void>(RegDeleteValueW(key, zr::inventory::kProcessorEventValue));
            RegCloseKey(key);
        }
    }

    static std::uint32_t Refresh(zr::inventory::CProcessorInventory& inventory) {
        inventory.Lock();
        const std::uint32_t generation = inventory.Refresh();
        inventory.Unlock();
        return generation;
    }
    // Rebuilds inventory_ over the table (the counter is absent, so every refresh rebuilds).
    zr::inventory::CProcessorInventory& Build(const zr::tools::SmbiosTableBuilder& table) {
        sources_.SetTable(table);
        EXPECT_NE(Refresh(inventory_), 0u);
        return inventory_;
    }

    TempRoot root_;
    FakeComputerName computer_name_{L"host1"};
    zr::platform::ScopedComputerNameOverride name_override_;
    zr::platform::ScopedArchitectureOverride arch_;
    zr::platform::ScopedCpuidDump cpuid_;
    FakeInventorySources sources_;
    zr::inventory::CProcessorInventory inventory_{&sources_};
};

inline bool EndsWith(zr::inventory::TextView text, std::wstring_view tail) {
    return text.str().ends_with(tail);
}

}  // namespace zr::test

namespace zr::inventory {
// A record's text in a failed expectation reads as the text it holds.
inline void PrintTo(const RecordText& text, std::ostream* os) {
    *os << ::testing::PrintToString(text.str());
}
}  // namespace zr::inventory
