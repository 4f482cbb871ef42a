// A computer name that cannot be obtained: no full object path can be formed, so the inventory's
// rebuild fails and every enumeration that reads it fails, as does every get by path.
#include <gtest/gtest.h>

#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

TEST(NoComputerName, EnumerationsAndGetsOfInventoryClassesFail) {
    zr::test::TempRoot root;
    // A host name that is only a domain separator leaves no name before the dot.
    const Finished set =
        RunZrwmi(root.Path(), {"reg", "add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                               "/v", "Hostname", "/d", ".", "/f"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    const char* classes[] = {"ZR_ProcessorChip",
                             "ZR_Processor",
                             "ZR_ProcessorCore",
                             "ZR_HardwareThread",
                             "ZR_ProcessorCacheMemory",
                             "ZR_ProcessorCapabilities",
                             "ZR_ProcessorLocation",
                             "ZR_SystemProcessor",
                             "ZR_AssociatedProcessorCacheMemory"};
    for (const char* name : classes) {
        SCOPED_TRACE(name);
        const Finished f = RunZrwmi(root.Path(), {"--smbios", SampleTable(), "enum", name});
        ASSERT_TRUE(f.in_time);
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_EQ(f.out, "");
        EXPECT_EQ(f.err.rfind("0x80041001 (WBEM_E_FAILED)", 0), 0u) << f.err;
    }
    const char* paths[] = {"ZR_Processor.DeviceID=\"CPU1\"",
                           "ZR_ProcessorCore.InstanceID=\"ZRX:ZR_ProcessorCore:001\""};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const Finished f = RunZrwmi(root.Path(), {"--smbios", SampleTable(), "get", path});
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_EQ(f.out, "");
        EXPECT_NE(f.err.find("(WBEM_E_"), std::string::npos) << f.err;
    }
    const std::string log = ModuleLogText(LogFolder(root.Path()) + "/ZRWBEMServer.log");
    EXPECT_NE(log.find("CZRProcessorProv::CreateInstanceEnumAsync| Cannot return instances"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zr::faults
