// Many threads asking for a provider's class at once: one activation, one provider object, called
// concurrently.
#include <gtest/gtest.h>

#include <thread>

#include "tests/host/activation_fixture.h"

namespace zr::host::test {
namespace {

TEST_F(ActivationFixture, ConcurrentFirstRequestsActivateOneProvider) {
    constexpr int kThreads = 8;
    constexpr int kRequests = 20;
    zr::com::ComPtr<IWbemServices> services = Connect();
    // The outer vectors have their full size before a thread starts, and each thread appends only
    // to its own inner pair, so the lists need no lock.
    std::vector<std::vector<LONG>> serials(kThreads), inits(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r) {
                HRESULT hr = E_FAIL;
                ObjectList things = EnumerateThings(services.Get(), &hr);
                if (FAILED(hr) || things.size() != 2) {
                    // A failed request records -1 in serials and nothing in inits, so both
                    // comparisons below fail for that thread.
                    serials[t].push_back(-1);
                    continue;
                }
                serials[t].push_back(IntProperty(things[0].Get(), L"Serial"));
                inits[t].push_back(IntProperty(things[1].Get(), L"Inits"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Read only after the joins. Each request appends one serial, so front() exists; it is -1 if
    // the first request failed, which the next check reports.
    const LONG serial = serials[0].front();
    EXPECT_GT(serial, 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(serials[t], std::vector<LONG>(kRequests, serial));
        EXPECT_EQ(inits[t], std::vector<LONG>(kRequests, 1));
    }
}

}  // namespace
}  // namespace zr::host::test
