// The helpers that every record of a rebuild runs, one call at a time: a device's and an
// instance's full object path (each with its own meta_class query and computer-name read), the
// computer name alone, a display text of the module's string table, a display format filled with
// a number, and a name joined from pieces. Run under callgrind for instructions per call; compare
// medians of repeated runs (--benchmark_repetitions=9) for times, never single numbers.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/bench_server.h"
#include "module/resources.h"
#include "platform/text.h"
#include "wmi/property_helpers.h"
#include "wmi/record_paths.h"
#include "wmi/system_object_paths.h"

namespace {

using namespace std::string_view_literals;

struct Host {
    Host() : table(zr::bench::ServerTable(1, 4, 8)) {
        zr::module::RegisterModuleResourcesForTests();
        services = zr::bench::StartHostOver(root, table);
    }
    zr::bench::BenchRoot root;
    zr::tools::SmbiosTableBuilder table;
    zr::com::ComPtr<IWbemServices> services;
};

Host& TheHost() {
    // Kept to the end: the host outlives every run. The first query plans what the others reuse,
    // and the first text finds the string table.
    static Host* host = [] {
        auto* made = new Host();
        (void)zr::wmi::SystemDevicePath(L"ZR_Processor", L"Proc 1");
        (void)zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, 133);
        return made;
    }();
    return *host;
}

// One record's path per iteration; a path that comes back empty stops the run.
template <typename MakePath>
void RunPaths(benchmark::State& state, MakePath make_path) {
    TheHost();
    for (auto _ : state) {
        const std::wstring path = make_path();
        if (path.empty()) {
            state.SkipWithError("no path");
            break;
        }
        benchmark::DoNotOptimize(path.data());
    }
}

void BM_SystemDevicePath(benchmark::State& state) {
    RunPaths(state, [] {
        return zr::wmi::SystemDevicePath(L"ZR_ProcessorCacheMemory", L"Proc 3, Core 17, L1-Cache");
    });
}
BENCHMARK(BM_SystemDevicePath);

void BM_InstancePath(benchmark::State& state) {
    RunPaths(state, [] { return zr::wmi::InstancePath(L"ZR_HardwareThread", L"ZRX:ZR_HardwareThread:017"); });
}
BENCHMARK(BM_InstancePath);

void BM_LocalComputerName(benchmark::State& state) {
    TheHost();
    for (auto _ : state) {
        zr::wmi::LocalComputerName computer;
        if (computer.Read() != 0) {
            state.SkipWithError("no computer name");
            break;
        }
        benchmark::DoNotOptimize(computer.View().data());
    }
}
BENCHMARK(BM_LocalComputerName);

void BM_LoadResourceString(benchmark::State& state) {
    TheHost();
    for (auto _ : state) {
        zr::wmi::ResourceText text;
        zr::wmi::LoadResourceString(zr::wmi::kModuleFileName, 133, &text);
        benchmark::DoNotOptimize(text.c_str());
    }
}
BENCHMARK(BM_LoadResourceString);

void BM_FormatDisplayText(benchmark::State& state) {
    int level = 1;
    for (auto _ : state) {
        const std::wstring text = zr::platform::FormatW(L"Level %d Unified Cache", level);
        benchmark::DoNotOptimize(text.data());
        level = level % 3 + 1;
    }
}
BENCHMARK(BM_FormatDisplayText);

void BM_ConcatName(benchmark::State& state) {
    int thread = 1;
    for (auto _ : state) {
        const std::wstring name = zr::platform::Concat({L"Processor "sv, zr::platform::DecimalText(3),
                                                        L" - Core "sv, zr::platform::DecimalText(17),
                                                        L" - Thread "sv, zr::platform::DecimalText(thread)});
        benchmark::DoNotOptimize(name.data());
        thread = thread % 2 + 1;
    }
}
BENCHMARK(BM_ConcatName);

}  // namespace

BENCHMARK_MAIN();
