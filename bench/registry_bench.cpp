// The registry reads every request makes (the change counter), the computer name every object path
// asks for, the writes of the indication provider, on one machine root, and the first read of a
// hive file as a fresh process makes it (the provider's registration: classes, servers, ids). Compare medians
// of runs, never single numbers; instructions per call: run one benchmark under `valgrind --tool=callgrind
// --toggle-collect='GetComputerNameExW*'` (or 'RegQueryValueExW*') and divide by the calls.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/registry_text.h"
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

// A class root as the module's registration leaves it, for `classes` servers: per class its id with
// its server, threading model, program ids and type library, its program ids in turn; the
// application id and the type library.
std::string ClassesRootText(int classes) {
    const std::string root = "[HKEY_CLASSES_ROOT\\";
    const std::string app_id = "\"{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}\"";
    const std::string server = "\"/usr/lib/x86_64-linux-gnu/zrwmi/ZRWmiProc.so\"";
    std::string text = "Windows Registry Editor Version 5.00\n\n" + root + "AppID]\n\n" + root +
                       "AppID\\ZRWmiProc.DLL]\n\"AppID\"=" + app_id + "\n\n" + root + "CLSID]\n\n";
    std::string prog_ids;
    for (int i = 0; i < classes; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "{%08X-9B3C-4f12-9A04-5F2237EAD7C7}",
                      0x3B7148C3u + static_cast<unsigned>(i));
        const std::string key = root + "CLSID\\" + id;
        const std::string name = "ZRWmiProc.ZRClass" + std::to_string(i);
        const std::string object = "@=\"CZRClass" + std::to_string(i) + "Prov Object\"\n";
        text += key + "]\n" + object + "\"AppID\"=" + app_id + "\n\n";
        text += key + "\\InprocServer32]\n@=" + server + "\n\"ThreadingModel\"=\"both\"\n\n";
        text += key + "\\ProgID]\n@=\"" + name + ".1\"\n\n";
        text += key + "\\Programmable]\n\n";
        text += key + "\\TypeLib]\n@=" + app_id + "\n\n";
        text += key + "\\VersionIndependentProgID]\n@=\"" + name + "\"\n\n";
        prog_ids += root + name + "]\n" + object + "\n" + root + name + "\\CLSID]\n@=\"" + id + "\"\n\n" +
                    root + name + "\\CurVer]\n@=\"" + name + ".1\"\n\n" + root + name + ".1]\n" + object +
                    "\n" + root + name + ".1\\CLSID]\n@=\"" + id + "\"\n\n";
    }
    const std::string library = root + "TypeLib\\{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}";
    text += root + "TypeLib]\n\n" + library + "]\n\n" + library +
            "\\1.0]\n@=\"ZRWmiProc 1.0 Type Library\"\n\n" + library + "\\1.0\\409]\n\n" + library +
            "\\1.0\\409\\linux64]\n@=" + server + "\n\n" + library + "\\1.0\\FLAGS]\n@=\"0\"\n\n" + library +
            "\\1.0\\HELPDIR]\n@=\"/usr/lib/x86_64-linux-gnu/zrwmi\"\n\n";
    return text + prog_ids;
}

// The first read of a hive file: parsed and built into its tree (and the tree freed again), for
// the 18 classes the module registers and for ten times as many.
void BM_ReadHiveFile(benchmark::State& state) {
    namespace reg = zr::platform::reg;
    const std::string text = ClassesRootText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reg::RegKeyNode root;
        reg::RegTextError error;
        benchmark::DoNotOptimize(
            reg::ApplyRegTextFile(text, reg::HiveId::kClassesRoot, false, &root, &error));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadHiveFile)->Arg(18)->Arg(180);

// The same text as an import file: its operations held, then applied.
void BM_ImportHiveText(benchmark::State& state) {
    namespace reg = zr::platform::reg;
    const std::string text = ClassesRootText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<reg::RegTextOp> ops;
        reg::RegTextError error;
        reg::RegKeyNode root;
        int line = 0;
        if (reg::ParseRegText(text, &ops, &error))
            benchmark::DoNotOptimize(reg::ApplyRegTextOps(ops, &root, false, &line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ImportHiveText)->Arg(18)->Arg(180);

}  // namespace

BENCHMARK_MAIN();
