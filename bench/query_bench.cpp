// The host's side of the query that the provider runs for every record it builds: the
// administrative locator, a connection to root\ZRX, the meta_class query of the computer-system
// class, its results fetched in batches of ten, and the definition's __SERVER, every object
// released again. Once as the COM calls themselves, once through the provider's own helper, and
// from several threads at once (the calls must not contend).
// Compare medians of repeated runs (--benchmark_repetitions=9), never single numbers.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/bench_server.h"
#include "com/variant.h"
#include "wmi/system_object_paths.h"

namespace {

constexpr ULONG kBatch = 10;
constexpr wchar_t kQuery[] = L"SELECT * FROM meta_class WHERE __CLASS = \"ZR_WinComputerSystem\"";

struct Host {
    Host() : table(zr::bench::ServerTable(1, 4, 8)) { services = zr::bench::StartHostOver(root, table); }
    zr::bench::BenchRoot root;
    zr::tools::SmbiosTableBuilder table;
    zr::com::ComPtr<IWbemServices> services;
};

bool QueryComputerSystemServer();

Host& TheHost() {
    // Kept to the end: the host outlives every run. The first query plans what the others reuse.
    static Host* host = [] {
        auto* made = new Host();
        (void)QueryComputerSystemServer();
        return made;
    }();
    return *host;
}

// One record's query, call for call as the provider makes it; false when any step fails or the
// server name does not come back.
__attribute__((noinline)) bool QueryComputerSystemServer() {
    IWbemLocator* locator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWbemLocator), reinterpret_cast<void**>(&locator)))) {
        return false;
    }
    BSTR ns = SysAllocString(L"root\\ZRX");
    IWbemServices* services = nullptr;
    HRESULT hr = locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    SysFreeString(ns);
    locator->Release();
    if (FAILED(hr)) return false;
    BSTR language = SysAllocString(L"WQL");
    BSTR text = SysAllocString(kQuery);
    IEnumWbemClassObject* enumerator = nullptr;
    hr = services->ExecQuery(language, text, WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                             &enumerator);
    SysFreeString(language);
    SysFreeString(text);
    services->Release();
    if (FAILED(hr)) return false;
    IWbemClassObject* first = nullptr;
    while (true) {
        std::array<IWbemClassObject*, kBatch> batch{};
        ULONG returned = 0;
        hr = enumerator->Next(30000, kBatch, batch.data(), &returned);
        for (ULONG i = 0; i < returned; ++i) {
            if (first == nullptr) {
                first = batch[i];
            } else {
                batch[i]->Release();
            }
        }
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) break;
    }
    enumerator->Release();
    if (first == nullptr) return false;
    VARIANT server;
    VariantInit(&server);
    hr = first->Get(L"__SERVER", 0, &server, nullptr, nullptr);
    const bool ok = SUCCEEDED(hr) && server.vt == VT_BSTR && SysStringLen(server.bstrVal) > 0;
    VariantClear(&server);
    first->Release();
    return ok;
}

void BM_MetaClassQuery(benchmark::State& state) {
    TheHost();
    for (auto _ : state) {
        if (!QueryComputerSystemServer()) {
            state.SkipWithError("the query failed");
            break;
        }
    }
}
BENCHMARK(BM_MetaClassQuery);
BENCHMARK(BM_MetaClassQuery)->Threads(4)->UseRealTime();

// The same through the provider's helper: the query, __SERVER, and the full path formatted.
void BM_MakeFullObjectPath(benchmark::State& state) {
    TheHost();
    const std::wstring relative = L"ZR_HardwareThread.DeviceID=\"CPU1.Core0.Thread0\"";
    for (auto _ : state) {
        const std::wstring path = zr::wmi::MakeFullObjectPath(L"root\\ZRX", relative);
        if (path.size() < 4 || path[2] == L'\\') {
            state.SkipWithError("no server name in the path");
            break;
        }
        benchmark::DoNotOptimize(path.data());
    }
}
BENCHMARK(BM_MakeFullObjectPath);

}  // namespace

BENCHMARK_MAIN();
