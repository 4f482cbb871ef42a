// The SMBIOS walk over an arbitrary structure table: the processor entries with their OEM
// records, and a whole inventory rebuild over them (BuildChip, processors, cores, threads, caches).
// The walk reads the input's bytes as they are; no device image is made.
#include <cstdint>
#include <vector>

#include "inventory/processor_inventory.h"
#include "module/resources.h"
#include "platform/cpuid.h"
#include "platform/system_info.h"
#include "smbios/smbios_structures.h"
#include "smbios/smbios_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class FixedName : public zr::platform::ComputerNameSource {
  public:
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"FUZZHOST";
        return true;
    }
};

constexpr const char* kDump =
    "CPU:\n"
    "   0x00000000 0x00: eax=0x0000000b ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
    "   0x00000004 0x00: eax=0x00004121 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
    "   0x00000004 0x01: eax=0x00004143 ebx=0x01c0003f ecx=0x000003ff edx=0x00000000\n"
    "   0x80000000 0x00: eax=0x80000008 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<zr::smbios::SmbiosProcessorEntry> entries;
    zr::smbios::ProcessorEntriesIn(bytes, &entries);
    std::size_t records = 0;
    for (const auto& entry : entries) {
        zr::smbios::OemProcessorRecord record;
        zr::smbios::StringList strings;
        static_cast<void>(zr::smbios::FindOemProcessorRecordIn(bytes, entry.Handle(), &record, &strings));
        records += std::size_t{entry.CoreCount()} + entry.ThreadCount();
    }
    // A table may claim 65,534 cores and threads per package, which the rebuild builds one record
    // each, in linear time (the benchmarks measure it); under the sanitizers that alone outlasts
    // the fuzzer's time-out, so such tables are walked but not rebuilt here.
    if (records > 20000) return 0;

    // The rebuild reads the registry's change counter, so it runs in a root of its own.
    static const bool ready = [] {
        static_cast<void>(zr::fuzz::ProcessRoot());
        zr::module::RegisterModuleResourcesForTests();
        return true;
    }();
    static_cast<void>(ready);
    static FixedName name;
    static zr::platform::ScopedComputerNameOverride name_override(&name);
    static zr::platform::ScopedArchitectureOverride architecture(PROCESSOR_ARCHITECTURE_AMD64);
    static zr::platform::ScopedCpuidDump cpuid(kDump);
    zr::smbios::CSmbiosTable table(bytes);
    zr::inventory::CProcessorInventory inventory(table);
    inventory.Lock();
    static_cast<void>(inventory.Refresh());
    inventory.Unlock();
    return 0;
}
