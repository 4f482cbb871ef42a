// A host process that ends while the provider library is still loaded (its static objects, and
// the kernel handles they hold, are destroyed after the platform's own) ends cleanly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "host/services/wmi_host.h"
#include "tests/faults/zrwmi_process.h"
#include "wmi/wbem_interfaces.h"

namespace zr::faults {
namespace {

TEST(ExitWithProviderLoaded, TheProcessEndsCleanly) {
    zr::test::TempRoot root;
    const pid_t child = fork();
    if (child == 0) {
        if (dlopen(zr::host::ProviderLibraryPath().c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr) _exit(10);
        zr::host::HostOptions options;
        options.root = root.Path();
        options.smbios_file = SampleTable();
        std::string error;
        if (!zr::host::StartHost(options, &error)) _exit(11);
        zr::com::ComPtr<IWbemLocator> locator;
        if (CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                             locator.PutVoid()) != S_OK) {
            _exit(12);
        }
        zr::com::Bstr ns(L"root\\ZRX");
        zr::com::ComPtr<IWbemServices> services;
        if (FAILED(locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          services.Put()))) {
            _exit(13);
        }
        zr::com::Bstr cls(L"ZR_ProcessorChip");
        zr::com::ComPtr<IEnumWbemClassObject> e;
        if (FAILED(services->CreateInstanceEnum(cls.Get(), 0, nullptr, e.Put()))) _exit(14);
        std::exit(0);  // with the library loaded: its destructors run at exit, after the platform's
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the process died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zr::faults
