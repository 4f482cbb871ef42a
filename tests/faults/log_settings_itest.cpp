// Log settings that cannot be used: a log folder that cannot be written falls back to the default
// folder; a registry hive that cannot be read leaves every log default in force and is reported
// once on the host's standard error.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

const char kLogKey[] = "HKLM\\Software\\Zerant\\WBEM";

void SetValue(const std::string& root, const std::string& key, const std::string& name,
              const std::string& type, const std::string& data) {
    const Finished f = RunZrwmi(root, {"reg", "add", key, "/v", name, "/t", type, "/d", data, "/f"}, "reg");
    ASSERT_EQ(f.exit_code, 0) << f.err;
}

TEST(LogFolderFallback, AFolderThatCannotBeWrittenFallsBackToTheDefaultFolder) {
    zr::test::TempRoot root;
    // A folder below a plain file can never be created or written, whoever runs the test.
    root.WriteFile("drive_c/blocked", "a file, not a folder");
    struct Case {
        const char* what;
        const char* folder;
    };
    const Case cases[] = {
        {"below a file", "C:\\blocked\\logs\\"},
        {"a file itself, no trailing backslash", "C:\\blocked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(LogFolder(root.Path()));
        SetValue(root.Path(), kLogKey, "LogFolder", "REG_SZ", c.folder);
        SetValue(root.Path(), kLogKey, "LogLevel", "REG_DWORD", "2");
        const Finished f = RunZrwmi(root.Path(), {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"});
        ASSERT_TRUE(f.in_time);
        EXPECT_EQ(f.exit_code, 0) << f.err;
        const std::string log = ModuleLogText(LogFolder(root.Path()) + "/ZRWBEMServer.log");
        EXPECT_NE(log.find("[Information] ZRWmiProc.DLL!CZRWmiProcModule::CZRWmiProcModule| DLL is loaded."),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("[Verbose] ZRWmiProc.DLL!CZRProcessorChipProv::CreateInstanceEnumAsync| Entering"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_regular_file(root.Path() + "/drive_c/blocked"));
    }
}

TEST(UnreadableHive, LogDefaultsHoldAndTheHostSaysSoOnce) {
    struct Case {
        const char* what;
        bool directory;  // the hive file is a folder, else it holds text that is no hive
    };
    const Case cases[] = {{"not a registry file", false}, {"a folder in place of the file", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zr::test::TempRoot root;
        ASSERT_EQ(RunZrwmi(root.Path(), {"classes"}, "setup").exit_code, 0);
        // Settings that would move the logs and silence them, made unreadable with their hive.
        SetValue(root.Path(), kLogKey, "LogLevel", "REG_DWORD", "5");
        SetValue(root.Path(), kLogKey, "LogFolder", "REG_SZ", "C:\\elsewhere\\");
        SetValue(root.Path(), std::string(kLogKey) + "\\ServerLOGGING", "LOGFILENAME", "REG_SZ",
                 "C:\\elsewhere\\server.log");
        const std::string hive = root.Path() + "/registry/HKLM.reg";
        ASSERT_TRUE(std::filesystem::exists(hive));
        std::filesystem::remove(hive);
        if (c.directory) {
            std::filesystem::create_directory(hive);
        } else {
            root.WriteFile("registry/HKLM.reg", "this is not a registry file\n");
        }
        const Finished f = RunZrwmi(root.Path(), {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"});
        ASSERT_TRUE(f.in_time);
        EXPECT_EQ(f.exit_code, 0) << f.err;
        EXPECT_EQ(Count(f.out, "instance of ZR_ProcessorChip"), 2);
        EXPECT_EQ(Count(f.err, "HKLM.reg"), 1) << f.err;
        // Common log defaults: the Windows directory's logs folder, level 3.
        const std::string log = ModuleLogText(LogFolder(root.Path()) + "/ZRWBEMServer.log");
        EXPECT_NE(log.find("[Information] ZRWmiProc.DLL!CZRWmiProcModule::CZRWmiProcModule| DLL is loaded."),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Returning 2 instances"), std::string::npos);
        EXPECT_EQ(log.find("Entering"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(root.Path() + "/drive_c/elsewhere"));
    }
}

}  // namespace
}  // namespace zr::faults
