// The registry reads every request makes (the change counter), the computer name every object path
// asks for, and the writes of the indication provider, on one machine root. Compare medians of
// runs, never single numbers; instructions per call: run one benchmark under
// `valgrind --tool=callgrind --toggle-collect='GetComputerNameExW*'` (or 'RegQueryValueExW*') and
// divide by the calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/system_info.h"

namespace {

constexpr const wchar_t* kCounterKey = L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";

class BenchRoot {
  public:
    BenchRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zrwmi-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
        zr::platform::SetMachineRoot(path_);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

  private:
    std::string path_;
};

HKEY OpenCounter() {
    HKEY key = nullptr;
    (void)RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCounterKey, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &key, nullptr);
    return key;
}

// What a refresh does: create-or-open the volatile key, read the counter, close.
void BM_ReadChangeCounter(benchmark::State& state) {
    BenchRoot root;
    HKEY key = OpenCounter();
    DWORD value = 7;
    (void)RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    (void)RegCloseKey(key);
    for (auto _ : state) {
        HKEY k = OpenCounter();
        DWORD read = 0;
        DWORD size = sizeof read;
        benchmark::DoNotOptimize(RegQueryValueExW(k, L"ZR_ProcessorEvent", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(&read), &size));
        (void)RegCloseKey(k);
    }
}
BENCHMARK(BM_ReadChangeCounter);

// What every object path of a rebuild asks for: the fully qualified name, set in the root's hive.
void BM_ComputerName(benchmark::State& state) {
    BenchRoot root;
    HKEY key = nullptr;
    const std::wstring host = L"bench-host";
    (void)RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", 0,
                          nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    (void)RegSetValueExW(key, L"Hostname", 0, REG_SZ, reinterpret_cast<const BYTE*>(host.c_str()),
                         static_cast<DWORD>((host.size() + 1) * sizeof(wchar_t)));
    (void)RegCloseKey(key);
    wchar_t name[256];
    for (auto _ : state) {
        DWORD size = 256;
        benchmark::DoNotOptimize(GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
    }
}
BENCHMARK(BM_ComputerName);

// One value read through an open key: a look at the hive's freshness and the tree.
void BM_QueryOpenKey(benchmark::State& state) {
    BenchRoot root;
    HKEY key = OpenCounter();
    DWORD value = 7;
    (void)RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    for (auto _ : state) {
        DWORD read = 0;
        DWORD size = sizeof read;
        benchmark::DoNotOptimize(RegQueryValueExW(key, L"ZR_ProcessorEvent", nullptr, nullptr,
                                                  reinterpret_cast<BYTE*>(&read), &size));
    }
    (void)RegCloseKey(key);
}
BENCHMARK(BM_QueryOpenKey);

// A bump of the counter: lock, compare with what is stored, write a new file and rename it.
void BM_BumpChangeCounter(benchmark::State& state) {
    BenchRoot root;
    HKEY key = OpenCounter();
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        benchmark::DoNotOptimize(
            RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4));
    }
    (void)RegCloseKey(key);
}
BENCHMARK(BM_BumpChangeCounter);

}  // namespace

BENCHMARK_MAIN();
