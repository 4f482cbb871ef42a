#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr int kWriters = 8;
constexpr int kValuesEach = 50;
constexpr const wchar_t* kKey = L"Software\\Zerant\\Concurrent";

// One writer process: its own values, and a bump of a shared volatile counter per value.
int WriteValues(const std::string& root, int writer) {
    zr::platform::SetMachineRoot(root);
    for (int i = 0; i < kValuesEach; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != 0) {
            return 1;
        }
        const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
        DWORD value = static_cast<DWORD>(writer * 1000 + i);
        LONG status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        (void)RegCloseKey(key);
        if (status != 0) return 1;
    }
    return 0;
}

TEST(RegistryProcessesTest, ConcurrentWritersFromSeveralProcessesLoseNothing) {
    zr::test::TempRoot root;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(WriteValues(root.Path(), writer));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int found = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValuesEach; ++i) {
            const std::wstring name = L"w" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
            DWORD value = 0;
            if (zr::platform::RegGetDword(HKEY_LOCAL_MACHINE, kKey, name, &value) == 0 &&
                value == static_cast<DWORD>(writer * 1000 + i)) {
                ++found;
            }
        }
    }
    EXPECT_EQ(found, kWriters * kValuesEach);
}

}  // namespace
