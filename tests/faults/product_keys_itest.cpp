// The product's settings key survives a restart of the machine whatever made the root: zrwmi makes
// it persistent on a fresh root before the provider creates the volatile change counter below it,
// and mends a root where an older version made it volatile. A log folder given as a POSIX path is
// refused with a warning, and the log is kept in the default folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

const char kProductKey[] = "HKLM\\Software\\Zerant\\WBEM";

// What a restart of the machine does to a root: its volatile keys are gone.
void ClearVolatileKeys(const std::string& root) {
    std::error_code ec;
    const std::string name = "zrwmi-reg-" + std::to_string(geteuid()) + "-" + zr::platform::MachineRootTag();
    std::filesystem::remove_all("/dev/shm/" + name, ec);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        std::filesystem::remove_all(std::string(runtime) + "/" + name, ec);
    std::filesystem::remove_all(root + "/registry/volatile", ec);
}

Finished Zrwmi(const std::string& root, const std::vector<std::string>& args) {
    const Finished f = RunZrwmi(root, args);
    EXPECT_TRUE(f.in_time);
    return f;
}

TEST(ProductKey, ASettingWrittenUnderItSurvivesARestart) {
    struct Case {
        const char* what;
        bool made_volatile_before;  // by an older version: the counter's parents made volatile
    };
    for (const Case& c : {Case{"a fresh root", false}, Case{"a root whose product key is volatile", true}}) {
        SCOPED_TRACE(c.what);
        zr::test::TempRoot root;  // also the root of this process, for the older version's keys
        if (c.made_volatile_before) {
            HKEY key = nullptr;
            ASSERT_EQ(
                RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication", 0,
                                nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
            RegCloseKey(key);
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM", 0, KEY_ALL_ACCESS, &key),
                      ERROR_SUCCESS);
            const DWORD size = 0x100000;
            ASSERT_EQ(
                RegSetValueExW(key, L"LogMaxSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), 4),
                ERROR_SUCCESS);
            RegCloseKey(key);
        }
        // The provider creates its volatile counter key once its inventory is built: every request
        // after the first.
        ASSERT_EQ(Zrwmi(root.Path(), {"--smbios", SampleTable(), "inventory"}).exit_code, 0);
        Finished f = Zrwmi(root.Path(),
                           {"reg", "add", kProductKey, "/v", "LogLevel", "/t", "REG_DWORD", "/d", "2", "/f"});
        ASSERT_EQ(f.exit_code, 0) << f.err;
        f = Zrwmi(root.Path(), {"reg", "query", kProductKey, "/v", "LogLevel"});
        EXPECT_NE(f.out.find("LogLevel    REG_DWORD    0x2"), std::string::npos)
            << "a new process sees it: " << f.out;

        ClearVolatileKeys(root.Path());
        f = Zrwmi(root.Path(), {"reg", "query", kProductKey});
        EXPECT_EQ(f.exit_code, 0) << f.err;
        EXPECT_NE(f.out.find("LogLevel    REG_DWORD    0x2"), std::string::npos)
            << "after a restart: " << f.out;
        if (c.made_volatile_before) {
            EXPECT_NE(f.out.find("LogMaxSize    REG_DWORD    0x100000"), std::string::npos)
                << "values of the mended key are kept: " << f.out;
        }
        f = Zrwmi(root.Path(), {"reg", "query", std::string(kProductKey) + "\\Server\\ZR_ProcIndication"});
        EXPECT_NE(f.exit_code, 0) << "the counter key stays volatile: " << f.out;
    }
}

TEST(ProductKey, APosixLogFolderIsRefusedWithAWarningAndTheDefaultFolderIsUsed) {
    zr::test::TempRoot root;
    const std::string posix_folder = root.Path() + "/posix-logs";
    std::filesystem::create_directories(posix_folder);
    for (const auto& [name, type, data] :
         {std::tuple<const char*, const char*, std::string>{"LogFolder", "REG_SZ", posix_folder},
          {"LogLevel", "REG_DWORD", "2"}}) {
        ASSERT_EQ(Zrwmi(root.Path(), {"reg", "add", kProductKey, "/v", name, "/t", type, "/d", data, "/f"})
                      .exit_code,
                  0);
    }
    const Finished f = Zrwmi(root.Path(), {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_NE(f.err.find("warning: the LogFolder value \"" + posix_folder + "\""), std::string::npos)
        << f.err;
    EXPECT_NE(f.err.find("POSIX path"), std::string::npos) << f.err;
    const std::string log = ModuleLogText(LogFolder(root.Path()) + "/ZRWBEMServer.log");
    EXPECT_NE(log.find("CZRProcessorChipProv::CreateInstanceEnumAsync| Entering"), std::string::npos) << log;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
        EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos)
            << "a file named with a backslash: " << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_empty(posix_folder));
}

}  // namespace
}  // namespace zr::faults
