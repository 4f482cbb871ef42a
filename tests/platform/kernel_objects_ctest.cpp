/*
 * Checks mutexes and semaphores between threads of one process. Threads share a handle or open
 * their own handle by name, then wait, release or end, and the main thread joins them before it
 * looks at what they recorded. Ownership belongs to the thread and not to the handle, which is why
 * several tests use short-lived threads. Each test makes its own TempRoot first, before any named
 * object is created.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel_objects.h"
#include "tests/support/temp_root.h"

namespace {

TEST(MutexThreads, ReleaseByAnotherThreadFails) {
    zr::test::TempRoot root;
    // A null name makes an unnamed mutex; both kinds must follow the same ownership rules.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\Owned"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE m = CreateMutexW(nullptr, FALSE, name);
        ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        // Starts as the opposite of the expected result, so the check depends on the thread having
        // stored its own.
        BOOL released = TRUE;
        DWORD error = 0;
        DWORD other_wait = 0;
        std::thread([&] {
            released = ReleaseMutex(m);
            // The last error is kept per thread, so it must be copied out here; the main thread
            // would read its own.
            error = GetLastError();
            // A refused release must not free the mutex either, so this thread's wait has to time
            // out.
            other_wait = WaitForSingleObject(m, 20);
        }).join();
        EXPECT_FALSE(released);
        EXPECT_EQ(error, ERROR_NOT_OWNER);
        EXPECT_EQ(other_wait, WAIT_TIMEOUT);
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
}

TEST(MutexThreads, ThreadEndingWhileOwningAbandonsIt) {
    zr::test::TempRoot root;
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\Abandoned"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        HANDLE m = CreateMutexW(nullptr, FALSE, name);
        // The thread ends without releasing, and join makes sure it is gone before the main thread
        // waits.
        std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0); }).join();
        EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m)) << "the waiter owns an abandoned mutex";
        // Abandonment is reported once. After the new owner's release, the next wait is an
        // ordinary success.
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        CloseHandle(m);
    }
}

TEST(MutexThreads, HandlesOfOneNameExcludeEachOther) {
    zr::test::TempRoot root;
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    long counter = 0;  // guarded by the named mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRProcessorProv");
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
                // The owner may take the mutex again without blocking itself, and each wait needs
                // its own release, hence the two releases below.
                ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
                // Yielding between the read and the write invites a lost update. With exclusion
                // working, the total is 6 * 300 = 1800.
                long seen = counter;
                std::this_thread::yield();
                counter = seen + 1;
                ASSERT_TRUE(ReleaseMutex(m));
                ASSERT_TRUE(ReleaseMutex(m));
            }
            CloseHandle(m);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(SemaphoreThreads, WaitersWakeOnRelease) {
    zr::test::TempRoot root;
    HANDLE s = CreateSemaphoreW(nullptr, 0, 4, L"Global\\Wakeup");
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            HANDLE mine = CreateSemaphoreW(nullptr, 0, 4, L"Global\\Wakeup");
            EXPECT_EQ(WaitForSingleObject(mine, INFINITE), WAIT_OBJECT_0);
            woken.fetch_add(1);
            CloseHandle(mine);
        });
    }
    // The two releases add 3 + 1 = 4 units, one for each waiter, whether it is already waiting or
    // arrives later. None may be left over afterwards.
    ASSERT_TRUE(ReleaseSemaphore(s, 3, nullptr));
    ASSERT_TRUE(ReleaseSemaphore(s, 1, nullptr));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

TEST(MutexThreads, ConcurrentCreationOfOneName) {
    zr::test::TempRoot root;
    constexpr int kThreads = 8;
    std::atomic<int> created{0};
    std::atomic<int> opened{0};
    // Sized in advance, so each thread writes its own slot and the vector is never resized
    // meanwhile.
    std::vector<HANDLE> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The handles stay open until after the join. If one were closed early, the object
            // could end and a later thread would create it a second time.
            handles[t] = CreateMutexW(nullptr, FALSE, L"Global\\Race");
            (GetLastError() == ERROR_ALREADY_EXISTS ? opened : created).fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(opened.load(), kThreads - 1);
    for (HANDLE h : handles) EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
