#include "sync/mutex.h"

#include <gtest/gtest.h>

#include "platform/kernel_objects.h"
#include "tests/sync/mutex_test_support.h"

namespace zr::sync {
namespace {

using test::kFailureLine;
using test::ServerLogRoot;

TEST(CMutex, TheKernelNameIsThePrefixAndTheGivenName) {
    ServerLogRoot root;
    CMutex mutex;
    EXPECT_EQ(mutex.Name(), L"");
    mutex.SetName(L"ZR_CPU_Access");
    EXPECT_EQ(mutex.Name(), L"Global\\wmi_ZR_CPU_Access");
    mutex.Lock();
    // The kernel object exists under that name: opening it finds it.
    HANDLE same = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZR_CPU_Access");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(same);
    mutex.Unlock();
    EXPECT_EQ(root.Text(), "");
}

TEST(CMutex, UnlockWithoutLockDoesNothingAndWritesNothing) {
    ServerLogRoot root;
    CMutex mutex;
    mutex.SetName(L"NeverLocked");
    mutex.Unlock();
    EXPECT_EQ(root.Text(), "");
}

TEST(CMutex, OwnershipIsRecursivePerThread) {
    ServerLogRoot root;
    CMutex mutex;
    mutex.SetName(L"Recursive");
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_EQ(root.Text(), "");
    mutex.Unlock();  // one release too many: the kernel refuses, and that is reported
    EXPECT_EQ(root.Count(std::string(kFailureLine) + "288\r\n"), 1);
}

TEST(CMutex, AFailedCreationIsReportedAndRetriedByEveryLock) {
    ServerLogRoot root;
    CMutex mutex;
    mutex.SetName(std::wstring(300, L'n'));  // longer than a kernel object name may be
    mutex.Lock();
    EXPECT_EQ(root.Count(std::string(kFailureLine) + "206\r\n"), 1) << root.Text();
    mutex.Unlock();  // no handle: nothing to release, nothing written
    mutex.Lock();
    EXPECT_EQ(root.Count(kFailureLine), 2);
}

TEST(CMutex, ANameHeldByAnotherKindOfObjectCannotBeCreated) {
    ServerLogRoot root;
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, L"Global\\wmi_Taken");
    ASSERT_NE(semaphore, nullptr);
    CMutex mutex;
    mutex.SetName(L"Taken");
    mutex.Lock();
    EXPECT_EQ(root.Count(kFailureLine), 1);
    CloseHandle(semaphore);
}

}  // namespace
}  // namespace zr::sync
