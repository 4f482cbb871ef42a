// Requests on one provider object, and on two objects of one class, from several threads at once:
// the provider mutex serialises them, so the cache is built once and every request sees it whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace zr::provider
