/*
 * Checks how Windows paths turn into host paths below the machine root, and how the root's tag is
 * derived. The root is process-wide state: TempRoot sets it, and tests that change it put it back
 * before they end.
 */
#include "platform/machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/temp_root.h"

namespace {

using zr::test::TempRoot;

TEST(MachineRootTest, WindowsPathsMapOntoTheRoot) {
    TempRoot root;
    const std::string r = root.Path();
    // Gives the mapper existing folders to match, so SYSTEM32 becomes System32. The folders below
    // it do not exist and keep the spelling they were given.
    root.WriteFile("drive_c/Windows/System32/placeholder", "");
    struct Case {
        std::wstring windows;
        std::string posix;
    } cases[] = {
        {L"C:\\Windows\\x.log", r + "/drive_c/Windows/x.log"},
        {L"c:/windows/SYSTEM32/wbem/logs/",
         r + "/drive_c/Windows/System32/wbem/logs"},  // existing entries keep their case
        {L"D:\\Data", r + "/drive_d/Data"},
        {L"\\\\.\\VkdHlth", r + "/devices/VkdHlth"},
        {L"\\Windows", r + "/drive_c/Windows"},
        {L"\\\\?\\C:\\Windows", r + "/drive_c/Windows"},
        {L"/tmp/some where", "/tmp/some where"},
        {L"logs\\a.log", "logs/a.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows.begin(), c.windows.end()));
        EXPECT_EQ(zr::platform::MapWindowsPath(c.windows), c.posix);
    }
}

TEST(MachineRootTest, TheRootIsCreatedOwnerOnlyAndItsTagDiffersPerRoot) {
    TempRoot first;
    const std::string first_tag = zr::platform::MachineRootTag();
    // Two levels are missing, so setting the root has to create the parent as well.
    const std::string fresh = first.Path() + "/nested/root";
    zr::platform::SetMachineRoot(fresh);
    EXPECT_EQ(zr::platform::MachineRoot(), fresh);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(zr::platform::MachineRootTag(), first_tag);
    EXPECT_FALSE(zr::platform::MachineRootTag().empty());
    // Going back to the first root brings back the same tag, so it depends on the folder and not
    // on the order of calls.
    zr::platform::SetMachineRoot(first.Path());
    EXPECT_EQ(zr::platform::MachineRootTag(), first_tag);
}

TEST(MachineRootTest, ARootReachedThroughALinkSharesTheTagOfItsRealFolder) {
    // One machine, two names for it: its kernel objects and volatile keys are the same.
    TempRoot root;
    const std::string real_tag = zr::platform::MachineRootTag();
    const std::string link = root.Path() + "-link";
    // A link left by an interrupted run would make the creation below throw.
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(root.Path(), link);
    zr::platform::SetMachineRoot(link + "/");
    EXPECT_EQ(zr::platform::MachineRootTag(), real_tag);
    // The text differs but resolves to the same folder, so the tag cannot come from the spelling.
    zr::platform::SetMachineRoot(link + "/drive_c/..");
    EXPECT_EQ(zr::platform::MachineRootTag(), real_tag);
    zr::platform::SetMachineRoot(root.Path());
    std::filesystem::remove(link);
}

}  // namespace
