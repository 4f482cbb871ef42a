// Loading and unloading the library in a child process: its static objects come and go in their
// order, so the module's first and last trace lines frame everything else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "com/activation.h"
#include "com/class_factory.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/temp_root.h"

namespace {

std::wstring ReadLog(const std::string& root) {
    std::ifstream file(root + "/drive_c/Windows/system32/wbem/logs/ZRWBEMServer.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return zr::platform::Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ModuleLoad, TracesLoadFirstAndUnloadLast) {
    zr::test::TempRoot root;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD level = 2;
    ASSERT_EQ(
        RegSetValueExW(key, L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level),
        ERROR_SUCCESS);
    RegCloseKey(key);

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::string error;
        void* library = zr::com::LoadInprocServer(
            zr::platform::Utf8ToWide(zr::test::BuildBinPath("ZRWmiProc.so")), &error);
        if (library == nullptr) _exit(2);
        auto can_unload =
            reinterpret_cast<DllCanUnloadNowFn>(zr::com::GetInprocServerExport(library, "DllCanUnloadNow"));
        if (can_unload == nullptr || can_unload() != S_OK) _exit(3);
        // Its internals are its own: nothing but the entry points is visible to the host.
        if (zr::com::GetInprocServerExport(library, "_ZN2zr3log8TraceLogEv") != nullptr) _exit(5);
        zr::com::FreeInprocServer(library);
        // Really gone: nothing of it may keep it loaded (a unique symbol would).
        if (dlopen(zr::test::BuildBinPath("ZRWmiProc.so").c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const std::wstring log = ReadLog(root.Path());
    const std::size_t loaded = log.find(L"ZRWmiProc.DLL!CZRWmiProcModule::CZRWmiProcModule| DLL is loaded.");
    const std::size_t unloaded =
        log.find(L"ZRWmiProc.DLL!CZRWmiProcModule::~CZRWmiProcModule| DLL is unloaded.");
    ASSERT_NE(loaded, std::wstring::npos) << zr::platform::WideToUtf8(log);
    ASSERT_NE(unloaded, std::wstring::npos) << zr::platform::WideToUtf8(log);
    EXPECT_LT(loaded, unloaded);
    EXPECT_NE(log.find(L"[Information]"), std::wstring::npos);
}

}  // namespace
