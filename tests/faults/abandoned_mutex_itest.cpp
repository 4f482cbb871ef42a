// A process killed while it holds the inventory mutex blocks nobody: the next waiter owns the
// mutex, and the abandoned wait is recorded in the server log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "sync/mutex.h"
#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

// A child that takes the named mutex, says so through the pipe, and waits to be killed.
pid_t HoldUntilKilled(const wchar_t* name) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        auto* held = new zr::sync::CMutex();  // never released: the process dies owning it
        held->SetName(name);
        held->Lock();
        const char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool told = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return told ? pid : -1;
}

TEST(AbandonedInventoryMutex, WaitersGoOnAfterTheHolderIsKilledAndOneLineRecordsIt) {
    zr::test::TempRoot root;
    const std::vector<std::string> enumerate = {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"};
    // First use of the root sets it up; done before so that the waiters only meet the mutex.
    ASSERT_EQ(RunZrwmi(root.Path(), enumerate, "setup").exit_code, 0);

    const pid_t holder = HoldUntilKilled(L"ZR_CPU_Access");
    ASSERT_GT(holder, 0);
    std::vector<std::unique_ptr<ZrwmiProcess>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(
            std::make_unique<ZrwmiProcess>(root.Path(), enumerate, "waiter" + std::to_string(i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto& w : waiters) EXPECT_TRUE(w->Running()) << "a request went past a held inventory mutex";

    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
    for (auto& w : waiters) {
        const Finished f = w->Wait();
        ASSERT_TRUE(f.in_time) << "a waiter is still blocked after the holder died";
        EXPECT_EQ(f.exit_code, 0) << f.err;
        EXPECT_EQ(Count(f.out, "instance of ZR_ProcessorChip"), 2);
    }
    const std::string server_log = Slurp(LogFolder(root.Path()) + "/zrwbems.log");
    EXPECT_EQ(Count(server_log, "] [Error] - Mutex::CreateSemaphore(Mutex) failed.  Last error:  "), 1)
        << server_log;
}

TEST(AbandonedInventoryMutex, AThreadOfThisProcessOwnsTheMutexAfterTheHolderDies) {
    zr::test::TempRoot root;
    const pid_t holder = HoldUntilKilled(L"ZR_CPU_Access");
    ASSERT_GT(holder, 0);
    zr::sync::CMutex mutex;
    mutex.SetName(L"ZR_CPU_Access");
    std::atomic<bool> owned{false};
    std::atomic<bool> release{false};
    std::thread waiter([&] {
        mutex.Lock();
        owned = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(owned.load());
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    waitpid(holder, nullptr, 0);
    while (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Owned now: another process cannot take it until it is released.
    const pid_t other = fork();
    if (other == 0) {
        zr::sync::CMutex again;
        again.SetName(L"ZR_CPU_Access");
        again.Lock();
        _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "another process took an owned mutex";
    release = true;
    waiter.join();
    EXPECT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zr::faults
