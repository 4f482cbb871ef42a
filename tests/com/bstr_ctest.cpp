// Strings made on one thread and freed on another, on many threads at once: each thread keeps the
// blocks freed on it, so blocks move between threads' keeping and must stay whole.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/bstr.h"

namespace {

TEST(BstrThreads, StringsFreedOnOtherThreadsThanTheyWereMadeOn) {
    std::mutex mutex;
    std::vector<BSTR> passed;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                const std::wstring text(static_cast<std::size_t>((i * 7 + t) % 150),
                                        static_cast<wchar_t>(L'a' + t));
                BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
                if (s == nullptr || std::wstring(s, SysStringLen(s)) != text || s[text.size()] != L'\0')
                    ++bad;
                BSTR other = nullptr;
                {
                    std::lock_guard lock(mutex);
                    passed.push_back(s);
                    if (passed.size() > 8) {
                        other = passed.front();
                        passed.erase(passed.begin());
                    }
                }
                // The other string is whole until its last holder frees it.
                if (other != nullptr) {
                    const UINT length = SysStringLen(other);
                    for (UINT c = 1; c < length; ++c) {
                        if (other[c] != other[0]) ++bad;
                    }
                    SysFreeString(other);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (BSTR s : passed) SysFreeString(s);
    EXPECT_EQ(bad, 0);
}

}  // namespace
