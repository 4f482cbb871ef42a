// CMutex across threads and across processes.
#include "sync/mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/sync/mutex_test_support.h"

namespace zr::sync {
namespace {

using test::ServerLogRoot;

// Even-numbered threads use one object and odd-numbered ones the other, so the name alone must
// provide the exclusion. In all, 8 x 200 = 1600 locked sections run.
TEST(CMutexThreads, TwoMutexesOfOneNameExcludeEachOtherAndCreationHappensOnce) {
    ServerLogRoot root;
    CMutex shared;
    shared.SetName(L"Contended");
    CMutex other;
    other.SetName(L"Contended");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        CMutex& m = t % 2 == 0 ? shared : other;
        threads.emplace_back([&m, &inside, &overlaps] {
            for (int i = 0; i < 200; ++i) {
                m.Lock();
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread is already inside.
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                inside.fetch_sub(1);
                m.Unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(root.Text(), "");
}

TEST(CMutexThreads, UnnamedMutexesDoNotExcludeEachOther) {
    ServerLogRoot root;
    CMutex first;
    CMutex second;
    first.Lock();
    std::thread other([&second] {
        second.Lock();
        second.Unlock();
    });
    other.join();  // would never return if the two were one lock
    first.Unlock();
    EXPECT_EQ(root.Text(), "");
}

// A file that is absent or holds no number reads as 0.
int ReadCounter(const std::string& path) {
    std::ifstream in(path);
    int value = 0;
    in >> value;
    return value;
}

void WriteCounter(const std::string& path, int value) {
    std::ofstream(path, std::ios::trunc) << value;
}

// Read-modify-write of a file under the lock: without exclusion, updates are lost.
void CountUnderLock(const std::string& path, int rounds) {
    CMutex mutex;
    mutex.SetName(L"CrossProcess");
    for (int i = 0; i < rounds; ++i) {
        mutex.Lock();
        const int value = ReadCounter(path);
        // Yielding between read and write widens the window in which a missing lock would lose an
        // update.
        std::this_thread::yield();
        WriteCounter(path, value + 1);
        mutex.Unlock();
    }
}

TEST(CMutexProcesses, TwoProcessesContendingForOneNameLoseNoUpdate) {
    ServerLogRoot root;
    const std::string path = ::testing::TempDir() + "zr_mutex_counter_" + std::to_string(getpid());
    WriteCounter(path, 0);
    constexpr int kRounds = 300;
    // No CMutex exists yet at the fork, so each process opens the named object for itself in
    // CountUnderLock.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CountUnderLock(path, kRounds);
        // _exit skips destructors; a normal return would let the child's copy of root delete the
        // folder the parent still uses.
        _exit(0);
    }
    CountUnderLock(path, kRounds);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadCounter(path), 2 * kRounds);
    EXPECT_EQ(root.Text(), "");
    std::remove(path.c_str());
}

TEST(CMutexProcesses, AMutexLeftByAnEndedProcessIsReportedAndOwned) {
    ServerLogRoot root;
    // This process holds the kernel object, so it outlives the child.
    CMutex mutex;
    mutex.SetName(L"Abandoned");
    // Lock creates the object, and Unlock leaves it open but unowned, so the child can take it.
    mutex.Lock();
    mutex.Unlock();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMutex owner;
        owner.SetName(L"Abandoned");
        owner.Lock();
        _exit(0);  // ends while owning it
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The dead child never released the mutex, so this wait must end as abandoned instead of
    // blocking, and it writes one failure line.
    mutex.Lock();
    EXPECT_EQ(root.Count(test::kFailureLine), 1) << root.Text();
    mutex.Unlock();
    // Releasing a mutex the thread does not own would be reported too, so a count still at 1
    // proves ownership.
    EXPECT_EQ(root.Count(test::kFailureLine), 1) << "the abandoned wait gave ownership";
}

}  // namespace
}  // namespace zr::sync
