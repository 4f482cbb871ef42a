#include "com/activation.h"

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

#include "com/posix/library.inc"

namespace {

struct LoadedServer {
    void* handle = nullptr;
    // Calls into the library that are running now; it is not unloaded under them.
    int busy = 0;
    // When DllCanUnloadNow first answered S_OK with no other answer since; unset otherwise.
    std::optional<std::chrono::steady_clock::time_point> unloadable_since;
};

struct ActivationState {
    std::mutex mutex;
    std::map<CLSID, IClassFactory*, zr::com::GuidLess> builtins;
    std::map<std::string, LoadedServer> servers;  // by mapped path
};

ActivationState& State() {
    // Never destroyed: libraries and factories may still be released by static destructors.
    static ActivationState* state = new ActivationState;
    return *state;
}

// Built-in classes made through a creator, found by every CoCreateInstance without the lock. A
// slot's identifier is written once, before the count that shows it; its creator is replaced by a
// new registration and cleared by unregistering.
struct CreatorSlot {
    CLSID clsid{};
    std::atomic<zr::com::BuiltinCreator> create{nullptr};
};
constexpr std::size_t kCreatorSlots = 8;
std::array<CreatorSlot, kCreatorSlots> g_creators;
std::atomic<std::size_t> g_creators_used{0};

zr::com::BuiltinCreator FindCreator(REFCLSID clsid) {
    const std::size_t used = g_creators_used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i) {
        if (g_creators[i].clsid == clsid) return g_creators[i].create.load(std::memory_order_acquire);
    }
    return nullptr;
}

// The caller holds the state's mutex. A class without a slot when all are taken is made through
// its factory.
void SetCreatorLocked(REFCLSID clsid, zr::com::BuiltinCreator create) {
    const std::size_t used = g_creators_used.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < used; ++i) {
        if (g_creators[i].clsid == clsid) {
            g_creators[i].create.store(create, std::memory_order_release);
            return;
        }
    }
    if (create == nullptr || used == kCreatorSlots) return;
    g_creators[used].clsid = clsid;
    g_creators[used].create.store(create, std::memory_order_relaxed);
    g_creators_used.store(used + 1, std::memory_order_release);
}

thread_local int t_init_count = 0;

template <typename Fn>
Fn LookUp(void* handle, const char* name) {
    return reinterpret_cast<Fn>(zr::com::detail::LibrarySymbol(handle, name));
}

// The in-process server's DllGetClassObject, with the library marked busy; null with the status
// when the class cannot be served that way.
HRESULT AcquireServer(REFCLSID clsid, std::string* key, DllGetClassObjectFn* entry) {
    std::wstring path;
    HRESULT hr = zr::com::GetInprocServerPath(clsid, &path);
    if (FAILED(hr)) return hr;
    const std::string mapped = zr::platform::MapWindowsPath(path);
    ActivationState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.servers.find(mapped);
    if (it == s.servers.end()) {
        void* handle = zr::com::detail::OpenLibrary(mapped, nullptr);
        if (handle == nullptr) return CO_E_DLLNOTFOUND;
        it = s.servers.emplace(mapped, LoadedServer{handle, 0, std::nullopt}).first;
    }
    auto fn = LookUp<DllGetClassObjectFn>(it->second.handle, "DllGetClassObject");
    if (fn == nullptr) return CO_E_ERRORINDLL;
    ++it->second.busy;
    *key = mapped;
    *entry = fn;
    return S_OK;
}

void ReleaseServer(const std::string& key) {
    ActivationState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.servers.find(key);
    if (it != s.servers.end()) --it->second.busy;
}

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD /*flags*/) {
    return t_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_init_count > 0) --t_init_count;
}

namespace {

// The class object; for an in-process server the library stays marked busy (it cannot be
// unloaded) until ReleaseServer(*server), also on failure. `server` is left empty for built-ins.
HRESULT GetClassObjectHeld(REFCLSID clsid, DWORD context, REFIID riid, void** object, std::string* server) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    ActivationState& s = State();
    IClassFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.builtins.find(clsid);
        if (it != s.builtins.end()) {
            factory = it->second;
            factory->AddRef();
        }
    }
    if (factory != nullptr) {
        const HRESULT hr = factory->QueryInterface(riid, object);
        factory->Release();
        return hr;
    }
    if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) return REGDB_E_CLASSNOTREG;
    DllGetClassObjectFn entry = nullptr;
    const HRESULT hr = AcquireServer(clsid, server, &entry);
    if (FAILED(hr)) return hr;
    return entry(clsid, riid, object);
}

// Ends the busy mark of GetClassObjectHeld.
void EndHold(const std::string& server) {
    if (!server.empty()) ReleaseServer(server);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*server_info*/, REFIID riid, void** object) {
    std::string server;
    const HRESULT hr = GetClassObjectHeld(clsid, context, riid, object, &server);
    EndHold(server);
    return hr;
}

namespace {

// CoCreateInstance of a class without a creator: through its class object. The library stays
// loaded from DllGetClassObject until the factory is released, even when the server does not
// count references to its class objects.
__attribute__((noinline)) HRESULT CreateThroughFactory(REFCLSID clsid, IUnknown* outer, DWORD context,
                                                       REFIID riid, void** object) {
    std::string server;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObjectHeld(clsid, context, __uuidof(IClassFactory),
                                    reinterpret_cast<void**>(&factory), &server);
    if (SUCCEEDED(hr)) {
        hr = factory->CreateInstance(outer, riid, object);
        factory->Release();
    }
    EndHold(server);
    return hr;
}

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (const zr::com::BuiltinCreator create = FindCreator(clsid)) return create(outer, riid, object);
    return CreateThroughFactory(clsid, outer, context, riid, object);
}

void CoFreeUnusedLibraries() {
    CoFreeUnusedLibrariesEx(0, 0);
}

void CoFreeUnusedLibrariesEx(DWORD unload_delay, DWORD /*reserved*/) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds delay(unload_delay == INFINITE ? DWORD{10 * 60 * 1000} : unload_delay);
    const Clock::time_point now = Clock::now();
    ActivationState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.servers.begin(); it != s.servers.end();) {
        LoadedServer& server = it->second;
        auto can_unload = LookUp<DllCanUnloadNowFn>(server.handle, "DllCanUnloadNow");
        if (server.busy != 0 || can_unload == nullptr || can_unload() != S_OK) {
            server.unloadable_since.reset();
            ++it;
            continue;
        }
        if (!server.unloadable_since) server.unloadable_since = now;
        if (now - *server.unloadable_since < delay) {
            ++it;
            continue;
        }
        zr::com::detail::CloseLibrary(server.handle);
        it = s.servers.erase(it);
    }
}

namespace zr::com {

HRESULT RegisterBuiltinClass(REFCLSID clsid, IClassFactory* factory, BuiltinCreator create) {
    if (factory == nullptr) return E_POINTER;
    factory->AddRef();
    IClassFactory* previous = nullptr;
    {
        ActivationState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        IClassFactory*& slot = s.builtins[clsid];
        previous = slot;
        slot = factory;
        SetCreatorLocked(clsid, create);
    }
    if (previous != nullptr) previous->Release();
    return S_OK;
}

void UnregisterBuiltinClass(REFCLSID clsid) {
    IClassFactory* previous = nullptr;
    {
        ActivationState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.builtins.find(clsid);
        if (it == s.builtins.end()) return;
        previous = it->second;
        s.builtins.erase(it);
        SetCreatorLocked(clsid, nullptr);
    }
    previous->Release();
}

HRESULT GetInprocServerPath(REFCLSID clsid, std::wstring* path) {
    if (path == nullptr) return E_POINTER;
    std::wstring value;
    const std::wstring key = L"CLSID\\" + GuidToString(clsid) + L"\\InprocServer32";
    if (zr::platform::RegGetString(HKEY_CLASSES_ROOT, key, L"", &value) != ERROR_SUCCESS || value.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    *path = value;
    return S_OK;
}

void* LoadInprocServer(const std::wstring& path, std::string* error) {
    return detail::OpenLibrary(zr::platform::MapWindowsPath(path), error);
}

void* GetInprocServerExport(void* library, const char* name) {
    return detail::LibrarySymbol(library, name);
}

void FreeInprocServer(void* library) {
    detail::CloseLibrary(library);
}

}  // namespace zr::com
