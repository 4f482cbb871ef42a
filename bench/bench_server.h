// What the provider benchmarks share: a typical server's SMBIOS table with populated sockets among
// its other structures, and a host started over it on a fresh machine root.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"
#include "host/services/wmi_host.h"
#include "platform/machine_root.h"
#include "tools/smbios_builder.h"
#include "wmi/wbem_interfaces.h"

namespace zr::bench {

// A structure of the given type with a zeroed formatted area and strings.
inline void AddOther(zr::tools::SmbiosTableBuilder* table, std::uint8_t type, std::uint8_t length,
                     const std::vector<std::string>& strings) {
    std::vector<std::uint8_t> formatted(length, 0);
    formatted[0] = type;
    formatted[1] = length;
    for (std::size_t i = 4; i < formatted.size() && i - 4 < strings.size(); ++i) {
        formatted[i] = static_cast<std::uint8_t>(i - 3);
    }
    table->AddRaw(formatted, strings);
}

// BIOS, system, baseboard, chassis, then per socket its processor, OEM record and three caches,
// then slots, the memory array and its devices, onboard devices and the end of the table.
inline zr::tools::SmbiosTableBuilder ServerTable(int sockets, int cores, int threads) {
    zr::tools::SmbiosTableBuilder table;
    AddOther(&table, 0, 0x1A, {"Zerant", "1.2.3", "01/02/2025"});
    AddOther(&table, 1, 0x1B, {"Zerant", "Server 9000", "1.0", "SN0001", "SKU", "Family"});
    AddOther(&table, 2, 0x0F, {"Zerant", "Board", "1.0", "BSN", "Asset", "Location"});
    AddOther(&table, 3, 0x16, {"Zerant", "1.0", "CSN", "Asset"});
    for (int s = 0; s < sockets; ++s) {
        zr::tools::ProcessorSpec spec;
        spec.designation = "CPU" + std::to_string(s + 1);
        spec.part_number = "Xeon Platinum";
        spec.core_count = static_cast<std::uint16_t>(cores);
        spec.core_enabled = static_cast<std::uint16_t>(cores);
        spec.thread_count = static_cast<std::uint16_t>(threads);
        const std::uint16_t handle = table.AddProcessor(spec);
        zr::tools::OemProcessorSpec oem;
        oem.processor_handle = handle;
        oem.chip_id = static_cast<std::uint8_t>(s + 1);
        oem.flags = s == 0 ? 1 : 0;
        oem.slot = static_cast<std::uint8_t>(s + 1);
        table.AddOemProcessorRecord(oem);
        for (int level = 1; level <= 3; ++level)
            AddOther(&table, 7, 0x1B, {"L" + std::to_string(level) + "-Cache"});
    }
    for (int slot = 0; slot < 8; ++slot) AddOther(&table, 9, 0x11, {"PCIe Slot " + std::to_string(slot + 1)});
    AddOther(&table, 16, 0x17, {});
    for (int dimm = 0; dimm < 32; ++dimm) {
        AddOther(&table, 17, 0x28, {"DIMM" + std::to_string(dimm), "Bank", "Zerant", "SN", "Asset", "Part"});
    }
    AddOther(&table, 19, 0x1F, {});
    AddOther(&table, 32, 0x0B, {});
    AddOther(&table, 38, 0x12, {});
    for (int d = 0; d < 4; ++d) AddOther(&table, 41, 0x0B, {"Onboard NIC " + std::to_string(d + 1)});
    table.AddEndOfTable();
    return table;
}

class BenchRoot {
  public:
    BenchRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zrwmi-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = tmpl;
        zr::platform::SetMachineRoot(path_);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// A host over the table (written as a raw table file) on the root; the services of root\ZRX.
inline zr::com::ComPtr<IWbemServices> StartHostOver(const BenchRoot& root,
                                                    const zr::tools::SmbiosTableBuilder& table) {
    const std::string file = root.Path() + "/table.raw";
    const std::vector<std::uint8_t> bytes = table.Build();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    zr::host::HostOptions options;
    options.root = root.Path();
    options.smbios_file = file;
    std::string error;
    if (!zr::host::StartHost(options, &error)) {
        std::fprintf(stderr, "bench: cannot start the host: %s\n", error.c_str());
        std::abort();
    }
    zr::com::ComPtr<IWbemLocator> locator;
    if (CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                         locator.PutVoid()) != S_OK) {
        std::abort();
    }
    zr::com::Bstr ns(L"root\\ZRX");
    zr::com::ComPtr<IWbemServices> services;
    if (FAILED(locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.Put()))) {
        std::abort();
    }
    return services;
}

}  // namespace zr::bench
