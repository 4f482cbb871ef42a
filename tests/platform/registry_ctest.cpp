#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";

// One thread bumps the volatile counter as the indication provider does, others read it on every
// request as the inventory does: readers never see a missing or torn value, and no bump is lost.
TEST(RegistryThreadsTest, ReadersAndAWriterOfTheVolatileCounterAgree) {
    zr::test::TempRoot root;
    constexpr DWORD kBumps = 200;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    DWORD zero = 0;
    ASSERT_EQ(RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&zero), 4), 0);
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            DWORD last = 0;
            while (!done.load()) {
                DWORD value = 0;
                if (zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kKey, L"ZR_ProcessorEvent", &value) != 0 ||
                    value < last) {
                    bad_reads.fetch_add(1);
                }
                last = value;
            }
        });
    }
    for (DWORD i = 1; i <= kBumps; ++i) {
        ASSERT_EQ(RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4), 0);
    }
    done.store(true);
    for (std::thread& t : readers) t.join();
    (void)RegCloseKey(key);
    EXPECT_EQ(bad_reads.load(), 0);
    DWORD value = 0;
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kKey, L"ZR_ProcessorEvent", &value), 0);
    EXPECT_EQ(value, kBumps);
}

}  // namespace
