// Requests as WMI makes them, through the host's namespace services, on the inventory of 8
// sockets of 64 cores with 2 threads each: ZR_HardwareThread enumerated from a valid instance
// cache and after the change counter moved (rebuild and refill), and a get by path of the last
// ZR_ProcessorCacheMemory. The sink only counts. Compare medians of repeated runs.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/bench_server.h"
#include "com/variant.h"
#include "platform/registry.h"

namespace {

// Receives one enumeration's results: Indicate may come several times and adds up the batch sizes,
// and SetStatus stores the final result that Enumerate reads after the call.
class CountingSink final : public IWbemObjectSink {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWbemObjectSink)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Constant counts mean a Release never destroys the sink, so its lifetime is that of the
    // Enumerate call that declares it.
    ULONG AddRef() override { return 2; }  // lives on the stack of the benchmark
    ULONG Release() override { return 1; }
    HRESULT Indicate(LONG count, IWbemClassObject**) override {
        objects += count;
        return S_OK;
    }
    HRESULT SetStatus(LONG, HRESULT hr, BSTR, IWbemClassObject*) override {
        status = hr;
        return S_OK;
    }
    long objects = 0;
    // Starts as a failure, so an enumeration that returns success without ever calling SetStatus
    // still counts as failed.
    HRESULT status = E_FAIL;
};

// Creates or opens the volatile key and stores the change counter under the current machine root,
// so Services() has to run first.
void SetCounter(DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        std::abort();
    }
    static_cast<void>(RegSetValueExW(key, L"ZR_ProcessorEvent", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

// Builds the root and the host once, on the first call, and both benchmarks and repeated runs
// share them. The root comes first because the host is started on it. Both are heap objects that
// are never deleted, so no destructor runs at exit.
IWbemServices* Services() {
    static zr::bench::BenchRoot* root = new zr::bench::BenchRoot();
    static zr::com::ComPtr<IWbemServices>* services = new zr::com::ComPtr<IWbemServices>(
        zr::bench::StartHostOver(*root, zr::bench::ServerTable(8, 64, 128)));
    return services->Get();
}

// Checks both the call's own result and the status sent to the sink, which has to arrive before
// the call returns. On failure the run is already marked as skipped, so callers only need to leave
// their loop.
bool Enumerate(IWbemServices* services, const wchar_t* name, benchmark::State& state) {
    zr::com::Bstr cls(name);
    CountingSink sink;
    if (FAILED(services->CreateInstanceEnumAsync(cls.Get(), 0, nullptr, &sink)) || FAILED(sink.status)) {
        state.SkipWithError("the enumeration failed");
        return false;
    }
    // Overwritten by each call, so the report shows the last enumeration's count, not a sum.
    state.counters["instances"] = static_cast<double>(sink.objects);
    return true;
}

void BM_EnumHardwareThreadCacheValid(benchmark::State& state) {
    IWbemServices* services = Services();
    SetCounter(7);
    if (!Enumerate(services, L"ZR_HardwareThread", state)) return;  // fills the instance cache
    for (auto _ : state) {
        if (!Enumerate(services, L"ZR_HardwareThread", state)) break;
    }
}
BENCHMARK(BM_EnumHardwareThreadCacheValid)->Unit(benchmark::kMicrosecond);

void BM_EnumHardwareThreadAfterCounterMoved(benchmark::State& state) {
    IWbemServices* services = Services();
    DWORD counter = 1000;
    for (auto _ : state) {
        // The counter rises before each write, giving 1001, 1002 and so on within a run. The
        // registry write is part of the measured time.
        SetCounter(++counter);
        if (!Enumerate(services, L"ZR_HardwareThread", state)) break;
    }
}
BENCHMARK(BM_EnumHardwareThreadAfterCounterMoved)->Unit(benchmark::kMillisecond);

void BM_GetLastProcessorCacheMemoryByPath(benchmark::State& state) {
    IWbemServices* services = Services();
    SetCounter(7);
    zr::com::Bstr cls(L"ZR_ProcessorCacheMemory");
    zr::com::ComPtr<IEnumWbemClassObject> e;
    if (FAILED(services->CreateInstanceEnum(cls.Get(), 0, nullptr, e.Put()))) {
        state.SkipWithError("cannot enumerate ZR_ProcessorCacheMemory");
        return;
    }
    std::wstring last;
    for (;;) {
        zr::com::ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        // Fetches one object at a time and stops at the first result other than WBEM_S_NO_ERROR,
        // be it the end or an error.
        if (e->Next(static_cast<LONG>(WBEM_INFINITE), 1, object.Put(), &returned) !=
                zr::com::WbemHr(WBEM_S_NO_ERROR) ||
            returned == 0)
            break;
        zr::com::Variant path;
        if (SUCCEEDED(object->Get(L"__RELPATH", 0, path.Ptr(), nullptr, nullptr)) &&
            path.Ptr()->vt == VT_BSTR) {
            // Copies the text, so it outlives the variant; each later object replaces it, leaving
            // the last path.
            last = path.Ptr()->bstrVal;
        }
    }
    if (last.empty()) {
        state.SkipWithError("no ZR_ProcessorCacheMemory instance");
        return;
    }
    // Built once outside the loop, so the timing covers just the get and the release of its
    // object.
    zr::com::Bstr text(last.c_str());
    for (auto _ : state) {
        zr::com::ComPtr<IWbemClassObject> object;
        if (FAILED(services->GetObject(text.Get(), 0, nullptr, object.Put(), nullptr))) {
            state.SkipWithError("the get by path failed");
            break;
        }
    }
}
BENCHMARK(BM_GetLastProcessorCacheMemoryByPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
