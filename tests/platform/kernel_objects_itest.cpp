// Kernel objects across real processes: forked children that open the same names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel_objects.h"
#include "platform/machine_root.h"
#include "tests/support/temp_root.h"

namespace {

// Runs `body` in a child process; its result is the child's exit status.
pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    // _exit ends the child at once: destructors and exit handlers copied from the parent do not
    // run, so the child neither tears down the parent's test objects nor flushes its buffered
    // output a second time.
    if (pid == 0) _exit(body());
    return pid;
}

// Runs `setup` in a child that then stays until it is killed; returns once setup has succeeded,
// or -1 when it failed.
pid_t SpawnHolder(const std::function<bool()>& setup) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = Spawn([&] {
        // The byte carries the result of the setup, and the parent's blocking read below waits for
        // it. That ordering lets callers rely on the child already holding its objects.
        char byte = setup() ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1) return 11;
        // The child must not return, since ending would give up the handles it is there to hold.
        // Callers end it with a signal.
        for (;;) pause();
    });
    char byte = 0;
    bool ok = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    close(ready[1]);
    return ok ? pid : -1;
}

// Waits for the child and folds both ways of ending into one number: its exit code, or 128 plus
// the signal that ended it, so SIGKILL (9) gives 137. It also reaps the child, so it works once
// per process.
int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CrossProcess, ProcessesExcludeEachOtherOnOneName) {
    zr::test::TempRoot root;
    // A counter in memory shared by all children, updated without atomics under the mutex only.
    auto* counter = static_cast<volatile long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    *counter = 0;
    constexpr int kChildren = 4;
    constexpr int kRounds = 200;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Each child creates or opens the mutex after the fork, so the children meet through the
        // name and not through an inherited handle.
        children.push_back(Spawn([&] {
            HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZR_CPU_Access");
            // Every failing step has its own exit code, which the parent's check then prints.
            if (m == nullptr) return 10;
            for (int i = 0; i < kRounds; ++i) {
                if (WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 11;
                long seen = *counter;
                // Sleeping between the read and the write makes a lost update likely if two
                // children were ever inside together. Otherwise the total is 4 * 200 = 800.
                usleep(10);
                *counter = seen + 1;
                if (!ReleaseMutex(m)) return 12;
            }
            return CloseHandle(m) ? 0 : 13;
        }));
    }
    for (pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);
    EXPECT_EQ(*counter, kChildren * kRounds);
    munmap(const_cast<long*>(counter), sizeof(long));
}

TEST(CrossProcess, TwoRootsDoNotMeet) {
    zr::test::TempRoot root;
    zr::test::TempRoot other_root;  // made now, used by a child
    // Set explicitly because a second TempRoot has been made since the first, and the mutex below
    // must belong to the first.
    zr::platform::SetMachineRoot(root.Path());
    // TRUE makes the parent the owner from the start, so a child that reaches the same object can
    // only time out.
    HANDLE held = CreateMutexW(nullptr, TRUE, L"Global\\wmi_ZRProcessorProv");
    ASSERT_NE(held, nullptr);
    auto try_take = [&](const std::string& child_root) {
        return Spawn([child_root] {
            zr::platform::SetMachineRoot(child_root);
            HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRProcessorProv");
            if (m == nullptr) return 10;
            // Read before the wait, since a later call may replace the last error.
            DWORD opened = GetLastError();
            DWORD wait = WaitForSingleObject(m, 200);
            if (wait == WAIT_OBJECT_0 && opened == ERROR_SUCCESS) return 0;  // a fresh object of its own
            if (wait == WAIT_TIMEOUT && opened == ERROR_ALREADY_EXISTS) return 1;  // the parent's object
            return 20;
        });
    };
    // The two results are told apart by both signs together: under the parent's root the name
    // already exists and the wait times out; under the other root the object is new and free at
    // once.
    EXPECT_EQ(ExitStatus(try_take(root.Path())), 1);
    EXPECT_EQ(ExitStatus(try_take(other_root.Path())), 0);
    EXPECT_TRUE(ReleaseMutex(held));
    CloseHandle(held);
}

TEST(CrossProcess, KilledOwnerLeavesTheMutexAbandoned) {
    zr::test::TempRoot root;
    // The parent's handle is opened before the child starts, so the object outlives the child and
    // can report what happened to its owner.
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRProcessorChipProv");
    ASSERT_NE(m, nullptr);
    pid_t child = SpawnHolder([] {
        HANDLE mine = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRProcessorChipProv");
        return mine != nullptr && WaitForSingleObject(mine, INFINITE) == WAIT_OBJECT_0;
    });
    ASSERT_GT(child, 0);
    // Confirms that the child really owns the mutex before it is killed.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    // SIGKILL cannot be caught, so the child has no chance to release the mutex or close its
    // handle.
    kill(child, SIGKILL);
    EXPECT_EQ(ExitStatus(child), 128 + SIGKILL);
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m)) << "the waiter owns it";
    // The abandoned state is gone once the new owner has released the mutex: this wait succeeds in
    // the ordinary way.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(CrossProcess, SemaphoreReleasedByAnotherProcess) {
    zr::test::TempRoot root;
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
    ASSERT_NE(s, nullptr);
    pid_t child = Spawn([] {
        HANDLE mine = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
        if (mine == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 10;
        // Gives the parent time to be blocked in its wait already, so that the release usually has
        // to wake it. The result is the same if the parent comes later.
        usleep(50 * 1000);
        return ReleaseSemaphore(mine, 1, nullptr) ? 0 : 11;
    });
    // A long but finite wait, so that a lost wake-up fails the test instead of hanging it.
    EXPECT_EQ(WaitForSingleObject(s, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitStatus(child), 0);
    // The single unit released by the child was used up by the wait above.
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
}

TEST(CrossProcess, ObjectEndsWithItsLastHolderEvenWhenKilled) {
    zr::test::TempRoot root;
    pid_t child = SpawnHolder([] {
        // The count is raised from 0 to 3, so a surviving object would let the wait at the end
        // succeed.
        HANDLE s = CreateSemaphoreW(nullptr, 0, 5, L"Global\\Leftover");
        return s != nullptr && ReleaseSemaphore(s, 3, nullptr);
    });
    ASSERT_GT(child, 0);
    HANDLE while_alive = CreateSemaphoreW(nullptr, 0, 5, L"Global\\Leftover");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Leaves the child as the last holder; with this handle open the object would outlive the
    // kill.
    CloseHandle(while_alive);
    kill(child, SIGKILL);
    // Called for the waiting alone: the child must be gone before the name is created again.
    ExitStatus(child);
    HANDLE fresh = CreateSemaphoreW(nullptr, 0, 5, L"Global\\Leftover");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "a new object starts from its initial count";
    CloseHandle(fresh);
}

// An object closed by its last holder leaves nothing of itself to the next one of the name:
// not its count, its owner nor its kind.
TEST(CrossProcess, AnObjectClosedByItsLastHolderLeavesNothingBehind) {
    zr::test::TempRoot root;
    pid_t child = Spawn([] {
        HANDLE s = CreateSemaphoreW(nullptr, 0, 5, L"Global\\Closed");
        HANDLE m = CreateMutexW(nullptr, TRUE, L"Global\\wmi_ZRProcessorProv");
        if (s == nullptr || m == nullptr || !ReleaseSemaphore(s, 3, nullptr)) return 10;
        // Releases, takes again and releases, so the mutex ends free after real use and not merely
        // unused.
        if (!ReleaseMutex(m) || WaitForSingleObject(m, 0) != WAIT_OBJECT_0 || !ReleaseMutex(m)) return 11;
        return CloseHandle(s) && CloseHandle(m) ? 0 : 12;
    });
    ASSERT_EQ(ExitStatus(child), 0);
    // The child left its semaphore at 3 and this one starts at 1. One wait succeeding and the next
    // timing out shows the count is the new object's own.
    HANDLE s = CreateSemaphoreW(nullptr, 1, 5, L"Global\\Closed");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << "its own initial count";
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    CloseHandle(s);
    // The child used this name for a mutex. Closing the semaphore again frees the name for the
    // mutex created below.
    HANDLE as_semaphore = CreateSemaphoreW(nullptr, 0, 1, L"Global\\wmi_ZRProcessorProv");
    ASSERT_NE(as_semaphore, nullptr) << "the name of an ended mutex takes another kind";
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(as_semaphore);
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRProcessorProv");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "free, and not abandoned";
    EXPECT_TRUE(ReleaseMutex(m));
    // One wait allows one release. A second success would mean ownership had been carried over or
    // counted twice.
    EXPECT_FALSE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(CrossProcess, ForkedChildKeepsInheritedHandles) {
    zr::test::TempRoot root;
    HANDLE s = CreateSemaphoreW(nullptr, 0, 2, L"Global\\Inherited");
    ASSERT_NE(s, nullptr);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked before the parent closes its handle, so the child has a working handle of the same
    // value that it never opened itself.
    pid_t child = Spawn([&] {
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1) return 10;  // the parent has closed its handle by now
        return ReleaseSemaphore(s, 1, nullptr) ? 0 : 11;
    });
    CloseHandle(s);
    // The parent has closed its own handle, so finding the name in existence depends on the
    // child's inherited one. The child cannot have ended yet: it is blocked until the byte is
    // written.
    HANDLE again = CreateSemaphoreW(nullptr, 0, 2, L"Global\\Inherited");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the child still holds the object";
    char byte = 'x';
    ASSERT_EQ(write(ready[1], &byte, 1), 1);
    // The unit comes from the child's release through the inherited handle, and reaches the parent
    // through a handle opened by name.
    EXPECT_EQ(WaitForSingleObject(again, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitStatus(child), 0);
    CloseHandle(again);
    close(ready[0]);
    close(ready[1]);
}

TEST(CrossProcess, ReleaseFromAnotherProcessFails) {
    zr::test::TempRoot root;
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZRHWThreadComponentProv");
    // The parent's thread owns the mutex once before the fork, so the child starts from the memory
    // of a thread that has been an owner.
    ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(m));
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The child's thread starts from a copy of the parent's, but is another thread.
    pid_t child = Spawn([&] {
        if (WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 10;
        char byte = 'x';
        // The first byte tells the parent that the child owns the mutex; the read then keeps it
        // owned until the parent has made its checks.
        if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) return 11;
        return ReleaseMutex(m) ? 0 : 12;
    });
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // Parent and child use the same handle value, and the parent has owned this mutex before, yet
    // neither lets it release what the child owns.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    ASSERT_EQ(write(done[1], &byte, 1), 1);
    EXPECT_EQ(ExitStatus(child), 0);
    // The child released the mutex before it ended, so this is a plain success and not
    // WAIT_ABANDONED.
    EXPECT_EQ(WaitForSingleObject(m, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST(CrossProcess, ConcurrentCreatorsAgreeOnOneObject) {
    zr::test::TempRoot root;
    constexpr int kChildren = 6;
    // Per child: 1 created, 2 opened, 3 failed; written before the child waits to finish.
    auto* results = static_cast<volatile int*>(
        mmap(nullptr, sizeof(int) * kChildren, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(results, MAP_FAILED);
    int start[2];
    int finish[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(finish), 0);
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Zero means "not reported yet" to the polling loop below, and is set before the child
        // that will replace it exists.
        results[c] = 0;
        children.push_back(Spawn([&, c] {
            // A pipe reports its end only when every copy of the write end is closed. A child that
            // kept its own copies would wait for itself for ever, here and at the finish.
            close(start[1]);
            close(finish[1]);
            char byte = 0;
            if (read(start[0], &byte, 1) != 0) return 10;  // all start together when the pipe closes
            // The server log's pattern: create with count 0, and only the creator posts once.
            HANDLE s = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
            if (s == nullptr) {
                results[c] = 3;
                return 0;
            }
            bool created = GetLastError() == ERROR_SUCCESS;
            // The count stays 0 unless a creator posts. With a maximum of 1, a second creator of
            // the same object would also fail here.
            if (created && !ReleaseSemaphore(s, 1, nullptr)) return 11;
            results[c] = created ? 1 : 2;
            if (read(finish[0], &byte, 1) != 0) return 12;  // hold the handle until all have opened
            return CloseHandle(s) ? 0 : 13;
        }));
    }
    close(start[0]);
    close(finish[0]);
    // The parent's copy is the last one held on purpose, so closing it releases the waiting
    // children together.
    close(start[1]);
    // Polls about once a millisecond for up to 20000 rounds, some 20 seconds. A child that never
    // reports leaves its slot at 0, and the counts below then fail.
    for (int spins = 0; spins < 20000; ++spins) {
        int reported = 0;
        for (int c = 0; c < kChildren; ++c) reported += results[c] != 0;
        if (reported == kChildren) break;
        usleep(1000);
    }
    int created = 0;
    int opened = 0;
    for (int c = 0; c < kChildren; ++c) {
        created += results[c] == 1;
        opened += results[c] == 2;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(opened, kChildren - 1);
    // The children still hold their handles at this point, so the object must exist, with the one
    // unit its creator posted.
    HANDLE mine = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0) << "posted exactly once";
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_TIMEOUT);
    // Closing this lets the children close their handles and exit. Done any earlier, the object
    // could have ended before the parent opened it.
    close(finish[1]);
    for (pid_t child : children) EXPECT_EQ(ExitStatus(child), 0);
    CloseHandle(mine);
    munmap(const_cast<int*>(results), sizeof(int) * kChildren);
}

}  // namespace
