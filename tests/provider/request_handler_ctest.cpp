// Requests on one provider object, and on two objects of one class, from several threads at once:
// the provider mutex serialises them, so the cache is built once and every request sees it whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel_objects.h"
#include "tests/provider/provider_harness.h"
#include "tests/provider/test_traits.h"

namespace zr::provider {
namespace {

TEST(RequestHandlerThreads, ConcurrentRequestsShareOneCache) {
    zr::test::ProviderHarness h(zr::test::kReusing);
    for (int i = 0; i < 5; ++i) {
        zr::inventory::CProcessorChipRecord chip;
        chip.Tag = L"Chip " + std::to_wstring(i);
        h.inventory.chips.push_back(chip);
    }
    // A second object of the same class shares the provider mutex by its name.
    zr::com::ComPtr<IWbemServices> other = h.NewObject(zr::test::kReusing);
    std::atomic<int> failures{0};
    auto work = [&](IWbemServices* services, bool enumerate) {
        for (int round = 0; round < 50; ++round) {
            auto sink = zr::com::ComPtr<zr::test::FakeSink>::Adopt(new zr::test::FakeSink());
            HRESULT hr;
            if (enumerate) {
                hr = services->CreateInstanceEnumAsync(nullptr, 0, nullptr, sink.Get());
                if (SUCCEEDED(hr) && (sink->indicated.size() != 1 || sink->indicated[0].size() != 5))
                    ++failures;
            } else {
                zr::com::Bstr path(L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=\"Chip 3\"");
                hr = services->GetObjectAsync(path.Get(), 0, nullptr, sink.Get());
                if (SUCCEEDED(hr) && sink->indicated.size() != 1) ++failures;
            }
            if (FAILED(hr)) ++failures;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(work, (t < 2 ? h.services : other).Get(), t % 2 == 0);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(h.inventory.held, 0);
    // Each object built its cache once: with the generation unchanged nothing more is filled.
    const int spawned = h.Spawned();
    work(h.services.Get(), true);
    work(other.Get(), true);
    EXPECT_EQ(h.Spawned(), spawned);
}

// Whether another thread finds the named provider mutex taken.
bool ProviderMutexIsHeld(const wchar_t* name) {
    bool held = false;
    std::thread probe([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\wmi_") + name).c_str());
        const DWORD result = WaitForSingleObject(mutex, 0);
        held = result == WAIT_TIMEOUT;
        if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    probe.join();
    return held;
}

TEST(RequestHandlerThreads, RecordSourceIsLockedInsideTheProviderMutex) {
    zr::test::ProviderHarness h(zr::test::kFlat);
    int checked = 0;
    h.inventory.on_lock = [&] {
        EXPECT_TRUE(ProviderMutexIsHeld(zr::test::kFlat.mutex_name));
        ++checked;
    };
    HRESULT status = E_FAIL;
    h.Enumerate(&status);
    h.Get(L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=\"none\"", &status);
    EXPECT_EQ(checked, 2);
    EXPECT_FALSE(ProviderMutexIsHeld(zr::test::kFlat.mutex_name));
}

}  // namespace
}  // namespace zr::provider
