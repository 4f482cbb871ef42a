/*
 * Turns a client's connect text into the services of a namespace and registers the locator with
 * the COM layer. Activation through the factory or the registered function ends in
 * Locator::CreateInstance, and the client then calls ConnectServer. Both keep their last object
 * per thread and reuse it only when that thread's cache holds the sole reference, so no lock is
 * needed and no two clients are given the same live object.
 */
#include "host/services/locator.h"

#include "com/activation.h"
#include "host/repository/repository.h"
#include "host/services/services.h"

namespace zr::host {

// For "//./root/ZRX" the text becomes "\\.\root\ZRX", the separator after the server is found at
// index 3, and the rest from index 4 is "root\ZRX". Only the form is checked here; whether the
// namespace exists is for the repository to say. ns is written only on success.
bool NamespaceFromConnectText(const std::wstring& text, std::wstring* ns) {
    std::wstring normal = text;
    for (wchar_t& c : normal) {
        if (c == L'/') c = L'\\';
    }
    std::size_t start = 0;
    if (normal.rfind(L"\\\\", 0) == 0) {
        // "\\SERVER\namespace": the server part goes.
        const std::size_t end_of_server = normal.find(L'\\', 2);
        if (end_of_server == std::wstring::npos) return false;
        start = end_of_server + 1;
    }
    std::wstring result = normal.substr(start);
    while (!result.empty() && result.back() == L'\\') result.pop_back();
    // Trailing separators were removed above, but a leading or doubled one would mean an empty
    // name within the path, so it is refused.
    if (result.empty() || result.front() == L'\\' || result.find(L"\\\\") != std::wstring::npos) return false;
    *ns = std::move(result);
    return true;
}

zr::com::ComPtr<IWbemLocator> Locator::Create() {
    return zr::com::ComPtr<IWbemLocator>::Adopt(new Locator());
}

HRESULT Locator::ConnectServer(const BSTR ns, const BSTR, const BSTR, const BSTR, LONG, const BSTR,
                               IWbemContext*, IWbemServices** services) {
    if (services == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (ns == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE);
    // Providers connect to the same namespace for every record they build: the last text this
    // thread connected with is remembered with what it named, while the repository stands still,
    // and the services it handed out are handed out again once their clients released them (they
    // hold nothing but the namespace).
    struct LastConnection {
        std::uint64_t generation = 0;
        std::wstring text;
        std::wstring canonical;
        zr::com::ComPtr<IWbemServices> services;
    };
    thread_local LastConnection last;
    Repository& repository = Repository::Instance();
    // Read before the lookup: if the repository changes in between, the entry carries the older
    // generation and the next call looks the name up again.
    const std::uint64_t generation = repository.Generation();
    // The length comes from the BSTR's prefix, so ns has to be a real BSTR and not a plain wide
    // string.
    const std::wstring_view text(ns, SysStringLen(ns));
    if (last.generation != generation || last.text != text) {
        std::wstring name;
        std::wstring canonical;
        if (!NamespaceFromConnectText(std::wstring(text), &name) ||
            !repository.CanonicalNamespace(name, &canonical)) {
            return zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE);
        }
        // Reached only after a successful lookup, so a bad name leaves the remembered connection
        // in place. The null services make the next step create new ones for the new namespace.
        last = LastConnection{generation, std::wstring(text), std::move(canonical), nullptr};
    }
    // The cast holds because this pointer is only ever set from Services::CreateForCanonical.
    if (!last.services || !static_cast<Services*>(last.services.Get())->IsSoleReference())
        last.services = Services::CreateForCanonical(last.canonical);
    // The client's reference, on top of the cache's; once the client releases it, the count is
    // back to one and the object can be reused.
    last.services->AddRef();
    *services = last.services.Get();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT Locator::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    thread_local zr::com::ComPtr<Locator> spare;
    if (!spare || !spare->IsSoleReference()) spare = zr::com::ComPtr<Locator>::Adopt(new Locator());
    // Adds the client's reference on success. For an unsupported interface the spare stays
    // unshared and serves the next call.
    return spare->QueryInterface(riid, object);
}

zr::com::ComPtr<IClassFactory> LocatorFactory::Create() {
    return zr::com::ComPtr<IClassFactory>::Adopt(new LocatorFactory());
}

HRESULT LocatorFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    return Locator::CreateInstance(outer, riid, object);
}

// Keeps no lock count; the call is accepted and has no effect.
HRESULT LocatorFactory::LockServer(BOOL) {
    return S_OK;
}

HRESULT RegisterLocatorClasses() {
    // One factory serves both class identifiers, as it has no state that depends on the class
    // asked for.
    zr::com::ComPtr<IClassFactory> factory = LocatorFactory::Create();
    HRESULT hr = zr::com::RegisterBuiltinClass(CLSID_WbemLocator, factory.Get(), &Locator::CreateInstance);
    if (FAILED(hr)) return hr;
    return zr::com::RegisterBuiltinClass(CLSID_WbemAdministrativeLocator, factory.Get(),
                                         &Locator::CreateInstance);
}

void UnregisterLocatorClasses() {
    zr::com::UnregisterBuiltinClass(CLSID_WbemLocator);
    zr::com::UnregisterBuiltinClass(CLSID_WbemAdministrativeLocator);
}

}  // namespace zr::host
