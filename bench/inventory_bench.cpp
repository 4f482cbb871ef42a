// The SMBIOS walk with the processor-entry load, and a whole inventory rebuild, on a server table
// of 8 populated sockets of 64 cores with 2 threads each among the table's other structures.
// Compare medians of repeated runs (--benchmark_repetitions=9), never single numbers.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_server.h"
#include "inventory/processor_inventory.h"
#include "module/resources.h"
#include "smbios/smbios_structures.h"
#include "smbios/smbios_table.h"

namespace {

constexpr int kSockets = 8;
constexpr int kCores = 64;
constexpr int kThreads = 128;

struct Machine {
    Machine() : table(zr::bench::ServerTable(kSockets, kCores, kThreads)) {
        const std::vector<std::uint8_t> image = table.BuildPhysicalMemoryImage();
        std::filesystem::create_directories(root.Path() + "/devices");
        std::ofstream(root.Path() + "/devices/VkdHlth", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        zr::module::RegisterModuleResourcesForTests();
        services = zr::bench::StartHostOver(root, table);
    }
    zr::bench::BenchRoot root;
    zr::tools::SmbiosTableBuilder table;
    zr::com::ComPtr<IWbemServices> services;
    zr::smbios::CSmbiosTable source;
};

Machine& TheMachine() {
    static Machine* machine = new Machine();  // kept to the end: the host outlives every run
    return *machine;
}

void BM_SmbiosWalkAndProcessorEntries(benchmark::State& state) {
    TheMachine();
    for (auto _ : state) {
        std::vector<zr::smbios::SmbiosProcessorEntry> entries;
        if (!zr::smbios::LoadProcessorEntries(TheMachine().source, &entries) || entries.size() != kSockets) {
            state.SkipWithError("the processor entries did not load");
            break;
        }
        for (const auto& entry : entries) {
            zr::smbios::OemProcessorRecord record;
            zr::smbios::StringList strings;
            benchmark::DoNotOptimize(
                zr::smbios::FindOemProcessorRecord(TheMachine().source, entry.Handle(), &record, &strings));
        }
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_SmbiosWalkAndProcessorEntries);

// No change counter: every refresh is a whole rebuild.
void BM_FullRebuild8x64x2(benchmark::State& state) {
    TheMachine();
    zr::inventory::CProcessorInventory inventory(TheMachine().source);
    for (auto _ : state) {
        inventory.Lock();
        const std::uint32_t generation = inventory.Refresh();
        inventory.Unlock();
        if (generation == 0) {
            state.SkipWithError("the rebuild failed");
            break;
        }
    }
    state.counters["threads"] = static_cast<double>(kSockets * kThreads);
    state.counters["record_bytes"] = static_cast<double>(inventory.RecordStorageBytes());
}
BENCHMARK(BM_FullRebuild8x64x2)->Unit(benchmark::kMillisecond);

// The cost per record as the machine grows: 1, 8 and 16 sockets of 127 cores with 2 threads each
// (up to 4064 hardware threads; 128 cores of 2 threads would need 256 in the structure's 8-bit
// thread count, which the inventory reads, so the byte says 255 and each core gets one thread). Each size
// puts its table where the provider's driver path reads it, for a table source that loads it afresh.
void WriteDeviceImage(const Machine& machine, const zr::tools::SmbiosTableBuilder& table) {
    const std::vector<std::uint8_t> image = table.BuildPhysicalMemoryImage();
    std::ofstream(machine.root.Path() + "/devices/VkdHlth", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void BM_RebuildPerRecord127x2(benchmark::State& state) {
    Machine& machine = TheMachine();
    const int sockets = static_cast<int>(state.range(0));
    WriteDeviceImage(machine, zr::bench::ServerTable(sockets, 127, 254));
    zr::smbios::CSmbiosTable source;
    zr::inventory::CProcessorInventory inventory(source);
    std::size_t records = 0;
    for (auto _ : state) {
        inventory.Lock();
        const std::uint32_t generation = inventory.Refresh();
        records = 0;
        for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
            const auto& processor = inventory.GetProcessor(p);
            records += 1 + processor.Caches.size();
            for (const auto& core : processor.Cores) records += 1 + core.Threads.size() + core.Caches.size();
        }
        records += inventory.ChipCount() + inventory.LocationCount() + inventory.CapabilitiesCount();
        inventory.Unlock();
        if (generation == 0) {
            state.SkipWithError("the rebuild failed");
            break;
        }
    }
    WriteDeviceImage(machine, machine.table);
    state.counters["records"] = static_cast<double>(records);
    state.counters["threads"] = static_cast<double>(sockets * 254);
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(records),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RebuildPerRecord127x2)->Arg(1)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
