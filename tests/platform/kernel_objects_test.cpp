/*
 * Exercises Win32-style mutexes and semaphores, the handles that reach them, and the parser that
 * turns security descriptor strings into descriptors. Tests that create named objects first set up
 * a TempRoot, because a name belongs to the machine root that is current when it is created, and
 * the files behind named objects in /dev/shm carry that root's tag. Many checks pair a call with
 * GetLastError, which a later call may overwrite, so the error has to be read straight after the
 * call it describes. Handles are closed within each test, since an object lives until its last
 * handle goes.
 */
#include "platform/kernel_objects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/machine_root.h"

#include "tests/support/temp_root.h"

namespace {

// A named semaphore of count 1 shows whether two names reach one object: taking it through the
// first handle leaves nothing for the second.
bool SameObject(const wchar_t* a, const wchar_t* b) {
    // Both handles must exist before either wait. If the first were closed early, the second call
    // would make a fresh object with count 1 and a shared name would look like two.
    HANDLE first = CreateSemaphoreW(nullptr, 1, 1, a);
    HANDLE second = CreateSemaphoreW(nullptr, 1, 1, b);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // A timeout of 0 polls, so a drained count reports WAIT_TIMEOUT at once instead of blocking
    // the test.
    bool same = WaitForSingleObject(second, 0) == WAIT_TIMEOUT;
    // The unit taken through the first handle is not given back. Closing both handles destroys the
    // object, so the next call with the same name starts from count 1 again.
    CloseHandle(second);
    CloseHandle(first);
    return same;
}

TEST(NamedObjects, CreateOrOpenReportsAlreadyExists) {
    zr::test::TempRoot root;
    // A leftover value shows that a successful creation resets the last error itself; without it,
    // an error already at 0 would let the check below pass by chance.
    SetLastError(1234);
    HANDLE first = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZR_CPU_Access");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZR_CPU_Access");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    int objects = 0;
    // /dev/shm is shared by the whole system, so the root's tag in the prefix keeps objects of
    // other roots out of the count.
    const std::string prefix = "zrwmi-" + zr::platform::MachineRootTag() + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        // With position 0, rfind can match only at the start of the name, which makes this a
        // prefix test.
        if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
        ++objects;
        EXPECT_EQ(entry.status().permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "owner-only";
    }
    // Two handles are open but the second call opened the first one's object, so one file stands
    // for both.
    EXPECT_EQ(objects, 1);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(first));
    // With its last handle closed the object is gone: the name creates a new one.
    HANDLE again = CreateMutexW(nullptr, FALSE, L"Global\\wmi_ZR_CPU_Access");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(again);
}

TEST(NamedObjects, NamespaceCaseAndRoots) {
    zr::test::TempRoot root;
    EXPECT_TRUE(SameObject(L"Global\\Same", L"Global\\Same"));
    EXPECT_TRUE(SameObject(L"Global\\Same", L"Same"));
    EXPECT_TRUE(SameObject(L"Local\\Same", L"Global\\Same"));
    // Only the namespace prefix is folded away; the rest of the name is compared with its case.
    EXPECT_FALSE(SameObject(L"Global\\Same", L"Global\\SAME"));
    EXPECT_FALSE(SameObject(L"Global\\a", L"Global\\b"));

    // Drained and kept open while the other root is in use. If roots shared names, the inner
    // creation would report ERROR_ALREADY_EXISTS and its wait would find count 0.
    HANDLE in_first_root = CreateSemaphoreW(nullptr, 1, 1, L"Global\\PerRoot");
    ASSERT_EQ(WaitForSingleObject(in_first_root, 0), WAIT_OBJECT_0);
    {
        // The nested TempRoot becomes the current machine root for this block, so the same name
        // now resolves to another object.
        zr::test::TempRoot other;
        HANDLE in_other_root = CreateSemaphoreW(nullptr, 1, 1, L"Global\\PerRoot");
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(in_other_root, 0), WAIT_OBJECT_0);
        CloseHandle(in_other_root);
    }
    CloseHandle(in_first_root);
}

TEST(NamedObjects, OneNameOneKind) {
    zr::test::TempRoot root;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\Taken");
    ASSERT_NE(mutex, nullptr);
    // Mutexes and semaphores draw on one set of names. Asking for the other kind fails instead of
    // opening the object or making a second one beside it.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"Global\\Taken"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The kind is also checked when a handle is used, so a mutex handle cannot be released as a
    // semaphore.
    EXPECT_FALSE(ReleaseSemaphore(mutex, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(mutex);
}

TEST(Mutex, RecursiveOwnership) {
    // The null entry runs the same steps on an unnamed mutex. The cast gives both list elements
    // one type, without which the list's type could not be deduced.
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\Recursive"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        zr::test::TempRoot root;
        HANDLE m = CreateMutexW(nullptr, FALSE, name);
        ASSERT_NE(m, nullptr);
        // Nobody has waited on the mutex yet, so the calling thread has nothing to release.
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
        // The owner's second wait returns at once and raises its depth from 1 to 2. It then takes
        // two releases to free the mutex, and the third fails as it did before the first wait.
        EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        EXPECT_TRUE(CloseHandle(m));
    }
}

// A thread that closes its last handle while owning the mutex still has the mutex's memory in its
// robust list: the next object of the name is made in another file, and is free.
TEST(Mutex, ClosedWhileOwnedTheNameStartsANewObjectElsewhere) {
    zr::test::TempRoot root;
    // Finds the file of the current root's object. It returns the first match, so it is meaningful
    // only while the root has a single named object. With no match the path is empty, stat fails
    // on it and the ASSERT ends the test.
    auto object_file = [] {
        const std::string prefix = "zrwmi-" + zr::platform::MachineRootTag() + "-";
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                return std::filesystem::canonical(entry);
        }
        return std::filesystem::path();
    };
    HANDLE owned = CreateMutexW(nullptr, TRUE, L"Global\\Owned");
    ASSERT_NE(owned, nullptr);
    // The inode identifies the file itself, so it can tell a new file from a reused one whatever
    // the paths are.
    struct stat before {};
    ASSERT_EQ(stat(object_file().c_str(), &before), 0);
    EXPECT_TRUE(CloseHandle(owned));
    HANDLE next = CreateMutexW(nullptr, FALSE, L"Global\\Owned");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct stat after {};
    ASSERT_EQ(stat(object_file().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    // The ownership taken through the closed handle must not carry over to the new object, even
    // though the same thread is asking.
    EXPECT_FALSE(ReleaseMutex(next)) << "not owned by anyone";
    EXPECT_EQ(WaitForSingleObject(next, 0), WAIT_OBJECT_0);
    // Released before closing on purpose: closing while owned would again push the next object
    // into a different file, and the reuse check below would fail.
    EXPECT_TRUE(ReleaseMutex(next));
    EXPECT_TRUE(CloseHandle(next));
    // Closed unowned, the object leaves its file to the next one.
    HANDLE again = CreateMutexW(nullptr, FALSE, L"Global\\Owned");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    struct stat reused {};
    ASSERT_EQ(stat(object_file().c_str(), &reused), 0);
    EXPECT_EQ(reused.st_ino, after.st_ino);
    CloseHandle(again);
}

TEST(Mutex, InitialOwnerOnlyWhenCreated) {
    zr::test::TempRoot root;
    // TRUE makes the creating thread the owner with depth 1, without a wait.
    HANDLE m = CreateMutexW(nullptr, TRUE, L"Global\\Initial");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE opened = CreateMutexW(nullptr, TRUE, L"Global\\Initial");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // One release uses up the only level of ownership. Had the second call also taken the mutex,
    // the depth would be 2 and the release through the opened handle would succeed.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(opened)) << "opening an existing mutex does not take it";
    CloseHandle(opened);
    CloseHandle(m);
}

TEST(Semaphore, CountsTimeOutAndMaximum) {
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"Global\\Counted"}) {
        SCOPED_TRACE(name ? "named" : "unnamed");
        zr::test::TempRoot root;
        HANDLE s = CreateSemaphoreW(nullptr, 0, 2, name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
        // A nonzero timeout goes through the timed wait, which must end with the same result as
        // the poll above.
        EXPECT_EQ(WaitForSingleObject(s, 50), WAIT_TIMEOUT);
        LONG previous = -1;
        EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
        EXPECT_EQ(previous, 0);
        // The count is at its maximum of 2, so adding 1 would make 3 and is refused. The refusal
        // leaves the count at 2, as the next two successful waits and the timeout after them show.
        EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
        EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
        // A release of 0 is a bad argument whatever the count is.
        EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(WaitForSingleObject(s, 1000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
        // The two waits took the count from 2 to 0, so the previous count reported here is 0
        // again.
        EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
        EXPECT_EQ(previous, 0);
        EXPECT_FALSE(ReleaseMutex(s));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        CloseHandle(s);
    }
}

TEST(Semaphore, ExistingOneKeepsItsCount) {
    zr::test::TempRoot root;
    // Starts at 0 and is raised to 1. The second call also passes an initial count of 0; if that
    // were applied to the existing object, the wait below would time out.
    HANDLE created = CreateSemaphoreW(nullptr, 0, 1, L"ZRWBEMS.LOG");
    ASSERT_TRUE(ReleaseSemaphore(created, 1, nullptr));
    HANDLE opened = CreateSemaphoreW(nullptr, 0, 1, L"ZRWBEMS.LOG");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    CloseHandle(opened);
    CloseHandle(created);
}

TEST(Semaphore, BadCounts) {
    struct Case {
        LONG initial, maximum;
    };
    // A valid pair has a maximum of at least 1 and an initial count from 0 up to that maximum. The
    // rows break this in turn with a zero maximum, a negative initial count, 2 above a maximum of
    // 1, and a negative maximum.
    for (const Case& c : {Case{0, 0}, Case{-1, 1}, Case{2, 1}, Case{0, -5}}) {
        SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.maximum));
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
}

TEST(Handles, InvalidHandlesFail) {
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // This value is not null, so a null test alone would let it through.
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReleaseMutex(nullptr));
    // At 300 characters the name is longer than the 260 of MAX_PATH, the Win32 limit for object
    // names. It must be refused rather than cut short, since two long names could otherwise meet
    // in one object.
    std::wstring long_name(300, L'x');
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, long_name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(SecurityDescriptor, StringForms) {
    struct Case {
        const wchar_t* sddl;
        bool valid;
    };
    // An ACE has six fields parted by five semicolons, of which flags, rights and the GUIDs may be
    // empty in places. The failing rows change one thing each, so a row that starts to pass points
    // at the check that was lost.
    const Case cases[] = {
        {L"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)", true},
        {L"O:BAG:SYD:P(A;;GRGW;;;AU)(A;CI;0x1F01FF;;;S-1-5-32-544)", true},
        {L"O:S-1-5-21-1004336348-1177238915-682003330-512G:DUD:(A;;GX;;;WD)", true},
        {L"D:AI(OA;CIIO;RPWP;4828cc14-1437-45bc-9b07-ad6f015e5f28;bf967aba-0de6-11d0-a285-00aa003049e2;BU)",
         true},
        {L"D:NO_ACCESS_CONTROL", true},
        {L"D:", true},
        {L"", true},
        {L"S:(AU;SAFA;GA;;;WD)", true},
        {L"D:(A;;GA;;;XX)", false},    // unknown alias
        {L"D:(Q;;GA;;;SY)", false},    // unknown ACE type
        {L"D:(A;ZZ;GA;;;SY)", false},  // unknown flag
        {L"D:(A;;GQ;;;SY)", false},    // unknown right
        {L"D:(A;;0xZZ;;;SY)", false},  // bad hex
        {L"D:(A;;GA;;SY)", false},     // five fields
        {L"D:(A;;GA;;;SY", false},     // unclosed
        {L"D:(A;;GA;;;SY)x", false},   // trailing text
        {L"D:(A;;GA;not-a-guid;;SY)", false},
        {L"O:S-1-5-x", false},
        {L"O:S-2-5-18", false},
        {L"O:BAO:SY", false},  // owner twice
        {L"X:BA", false},
        {L"D:Q(A;;GA;;;SY)", false},  // unknown ACL flag
        {L"D:(D;OICI;GA;;;BG)\u00E9", false},
    };
    for (const Case& c : cases) {
        // Each wide character is narrowed to a char. This only labels a failure, so losing part of
        // a character outside ASCII does no harm.
        SCOPED_TRACE(std::string(c.sddl, c.sddl + std::wcslen(c.sddl)));
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ULONG size = 0;
        // Cleared so that the error read after a failure must have been set by this call and not
        // by the row before it.
        SetLastError(0);
        BOOL ok =
            ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &descriptor, &size);
        EXPECT_EQ(ok != FALSE, c.valid);
        if (ok) {
            // On success the caller owns the descriptor and frees it with LocalFree, which returns
            // null when it has freed the block.
            EXPECT_NE(descriptor, nullptr);
            EXPECT_GT(size, 0u);
            EXPECT_EQ(LocalFree(descriptor), nullptr);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            // A failed conversion leaves the pointer null, so there is nothing to free on this
            // path.
            EXPECT_EQ(descriptor, nullptr);
        }
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Only revision 1 is accepted: the same string passes in the table above with SDDL_REVISION_1.
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", 2, &descriptor, nullptr));
    EXPECT_FALSE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(nullptr, SDDL_REVISION_1, &descriptor, nullptr));
}

TEST(SecurityDescriptor, AppliedToAMutex) {
    zr::test::TempRoot root;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(D;OICI;GA;;;BG)(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;NS)", SDDL_REVISION_1, &descriptor,
        nullptr));
    SECURITY_ATTRIBUTES sa;
    sa.lpSecurityDescriptor = descriptor;
    HANDLE m = CreateMutexW(&sa, FALSE, L"Global\\C:WINDOWSSYSTEM32WBEMLOGSZRWMIPROC");
    ASSERT_NE(m, nullptr);
    // Whatever the descriptor grants or denies, the thread that created the mutex can wait on it
    // and release it through the handle it got.
    EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    // Freed only after the mutex is closed, so the descriptor outlives the handle that was made
    // with it.
    LocalFree(descriptor);
}

}  // namespace
