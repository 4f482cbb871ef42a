// One trace line written to the module log (level 0: open, size test, append, close under the
// file mutex) and one filtered out by level. Compare medians of repeated runs.
#include <benchmark/benchmark.h>

#include "bench/bench_server.h"
#include "log/common_log.h"
#include "log/trace.h"
#include "platform/registry.h"

namespace {

void SetLogLevel(DWORD level) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        std::abort();
    }
    static_cast<void>(
        RegSetValueExW(key, L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), sizeof level));
    RegCloseKey(key);
}

void Trace(benchmark::State& state, DWORD configured) {
    zr::bench::BenchRoot root;
    SetLogLevel(configured);
    zr::log::CCommonLog log;
    if (log.LogInit(L"ZRWBEMServer", L"ZRWmiProc.DLL") != 0) {
        state.SkipWithError("LogInit failed");
        return;
    }
    zr::log::InstallTraceLog(&log);
    for (auto _ : state) {
        zr::log::Lock();
        zr::log::SetFunction(L"CZRHardwareThreadProv::CreateInstanceEnumAsync");
        benchmark::DoNotOptimize(zr::log::TraceVerbose(L"Returning %d instances", 1024));
        zr::log::Unlock();
    }
    zr::log::InstallTraceLog(nullptr);
}

void BM_TraceLineWritten(benchmark::State& state) {
    Trace(state, 0);
}
BENCHMARK(BM_TraceLineWritten)->Unit(benchmark::kMicrosecond);

void BM_TraceLineFilteredOut(benchmark::State& state) {
    Trace(state, 5);
}
BENCHMARK(BM_TraceLineFilteredOut);

}  // namespace

BENCHMARK_MAIN();
