/*
 * Drives the registry and the computer name from several threads of one process, against a
 * temporary machine root. In both tests the main thread is the sole writer while three readers
 * loop until the done flag is set. The numbers written only grow, so a reader can tell a bad
 * answer from a good one without a lock shared with the writer. Readers count what goes wrong in
 * atomics, and the main thread checks those counts after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/system_info.h"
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
            // Each reader keeps its own last value: reading 7 after 8 counts as bad, while reading
            // 8 twice or jumping from 8 to 12 is fine.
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
    // The flag must be set before the joins, since the readers have no other way out of their
    // loops.
    done.store(true);
    for (std::thread& t : readers) t.join();
    (void)RegCloseKey(key);
    EXPECT_EQ(bad_reads.load(), 0);
    DWORD value = 0;
    EXPECT_EQ(zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kKey, L"ZR_ProcessorEvent", &value), 0);
    EXPECT_EQ(value, kBumps);
}

// The computer name is kept per thread and checked without a lock: a reader that starts after a
// writer's change returned sees that change or a later one, never an older name.
TEST(RegistryThreadsTest, TheComputerNameFollowsAWriterOnAnotherThread) {
    zr::test::TempRoot root;
    constexpr int kNames = 100;
    const auto set_name = [](int n) {
        HKEY key = nullptr;
        const std::wstring text = L"host" + std::to_wstring(n);
        const bool set =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0 &&
            RegSetValueExW(key, L"Hostname", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == 0;
        (void)RegCloseKey(key);
        return set;
    };
    const auto number = [] {
        wchar_t name[64] = {};
        DWORD size = 64;
        if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return -1;
        // On success the size is the length without the NUL: "host57" gives 6, and the 2
        // characters after "host" give 57. A failed call or a foreign name gives -1, which is
        // below every published number and so counts as stale.
        return std::wstring_view(name, size).starts_with(L"host")
                   ? std::stoi(std::wstring(name + 4, size - 4))
                   : -1;
    };
    ASSERT_TRUE(set_name(0));
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // Loaded before the name is read. With 41 loaded, host41 or host42 passes and
                // host40 is stale; loading it afterwards would blame a reader for a change made in
                // between.
                const int at_least = published.load();
                if (number() < at_least) stale.fetch_add(1);
            }
        });
    }
    for (int n = 1; n <= kNames; ++n) {
        ASSERT_TRUE(set_name(n));
        published.store(n);
    }
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(number(), kNames);
}

}  // namespace
