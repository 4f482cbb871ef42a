// What the fuzz targets share: a machine root for the whole run, the input as text, and a host
// with the provider registered and the sample table served, started once per process.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "host/services/wmi_host.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "wmi/wbem_interfaces.h"

namespace zr::fuzz {

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Every byte is a character (Windows-1252), so any input is some text.
inline std::wstring WideText(const std::uint8_t* data, std::size_t size) {
    return zr::platform::AnsiToWide(Bytes(data, size));
}

// A fresh root made the process's root; removed at exit.
inline const std::string& ProcessRoot() {
    static const std::string root = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zr-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        zr::platform::SetMachineRoot(tmpl);
        static std::string removed = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return tmpl;
    }();
    return root;
}

// The services of root\ZRX of a host started on the process root over the bundled sample table.
inline IWbemServices* ZrxServices() {
    static IWbemServices* services = [] {
        // The host unloads the provider library when it allows it; the fuzzer's coverage counters
        // of an unloaded library would be gone, so it stays mapped for the whole run.
        if (dlopen(zr::host::ProviderLibraryPath().c_str(), RTLD_NOW | RTLD_NODELETE) == nullptr)
            std::abort();
        zr::host::HostOptions options;
        options.root = ProcessRoot();
        options.smbios_file = std::string(ZR_SOURCE_DIR) + "/examples/two-socket-server.raw";
        std::string error;
        if (!zr::host::StartHost(options, &error)) {
            std::fprintf(stderr, "fuzz: cannot start the host: %s\n", error.c_str());
            std::abort();
        }
        // A still change counter: requests are answered from the built inventory, not rebuilt.
        HKEY key = nullptr;
        const DWORD counter = 1;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication", 0,
                            nullptr, REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS ||
            RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&counter),
                           sizeof counter) != ERROR_SUCCESS) {
            std::abort();
        }
        RegCloseKey(key);
        zr::com::ComPtr<IWbemLocator> locator;
        if (CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                             locator.PutVoid()) != S_OK) {
            std::abort();
        }
        zr::com::Bstr ns(L"root\\ZRX");
        IWbemServices* connected = nullptr;
        if (FAILED(locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          &connected))) {
            std::abort();
        }
        return connected;
    }();
    return services;
}

}  // namespace zr::fuzz
