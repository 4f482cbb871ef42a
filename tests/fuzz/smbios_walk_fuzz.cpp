// The SMBIOS walk over an arbitrary structure table: the processor entries with their OEM
// records, and a whole inventory rebuild over them (BuildChip, processors, cores, threads, caches).
#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "inventory/inventory_sources.h"
#include "inventory/processor_inventory.h"
#include "module/resources.h"
#include "platform/cpuid.h"
#include "platform/system_info.h"
#include "smbios/smbios_structures.h"
#include "smbios/smbios_table.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/smbios_builder.h"

namespace {

class FixedName : public zr::platform::ComputerNameSource {
  public:
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"FUZZHOST";
        return true;
    }
};

// A physical-memory image whose one entry point (at 0xF0100) names the table, placed at the end.
std::vector<std::uint8_t> ImageOf(const std::uint8_t* table, std::size_t size) {
    constexpr std::size_t kAnchor = 0xF0100;
    std::vector<std::uint8_t> image =
        zr::tools::SmbiosTableBuilder().BuildPhysicalMemoryImage(kAnchor - 0xF0000);
    image.resize(kAnchor + 31 + 0x100, 0);
    const auto address = static_cast<std::uint32_t>(image.size());
    image.insert(image.end(), table, table + size);
    std::uint8_t* ep = &image[kAnchor];
    ep[0x16] = static_cast<std::uint8_t>(size & 0xFF);
    ep[0x17] = static_cast<std::uint8_t>(size >> 8);
    for (int i = 0; i < 4; ++i) ep[0x18 + i] = static_cast<std::uint8_t>(address >> (8 * i));
    const auto checksum = [ep](std::size_t begin, std::size_t count, std::size_t at) {
        ep[at] = 0;
        unsigned sum = 0;
        for (std::size_t i = begin; i < begin + count; ++i) sum += ep[i];
        ep[at] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    };
    checksum(0x10, 15, 0x15);
    checksum(0, 31, 4);
    return image;
}

constexpr const char* kDump =
    "CPU:\n"
    "   0x00000000 0x00: eax=0x0000000b ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
    "   0x00000004 0x00: eax=0x00004121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x00000004 0x01: eax=0x00004143 ebx=0x01c0003f ecx=0x000003ff edx=0x00000000\n"
    "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFF) return 0;  // the entry point holds a 16-bit table length
    static const std::string device = [] {
        const std::string root = zr::fuzz::ProcessRoot();
        std::filesystem::create_directories(root + "/devices");
        zr::module::RegisterModuleResourcesForTests();
        return root + "/devices/VkdHlth";
    }();
    static FixedName name;
    static zr::platform::ScopedComputerNameOverride name_override(&name);
    static zr::platform::ScopedArchitectureOverride architecture(PROCESSOR_ARCHITECTURE_AMD64);
    static zr::platform::ScopedCpuidDump cpuid(kDump);
    {
        const std::vector<std::uint8_t> image = ImageOf(data, size);
        std::ofstream(device, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    auto table = std::make_unique<zr::smbios::CSmbiosTable>();
    zr::smbios::InstallSmbiosTable(table.get());
    std::vector<zr::smbios::SmbiosProcessorEntry> entries;
    if (zr::smbios::LoadProcessorEntries(&entries)) {
        for (const auto& entry : entries) {
            zr::smbios::OemProcessorRecord record;
            zr::smbios::StringList strings;
            static_cast<void>(zr::smbios::FindOemProcessorRecord(entry.Handle(), &record, &strings));
        }
    }
    {
        zr::inventory::CProcessorInventory inventory(&zr::inventory::SystemInventorySources());
        inventory.Lock();
        static_cast<void>(inventory.Refresh());
        inventory.Unlock();
    }
    zr::smbios::InstallSmbiosTable(nullptr);
    return 0;
}
