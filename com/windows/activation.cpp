// Our activation helpers over the system's COM: classes the host serves itself are class objects
// registered with CoRegisterClassObject, which CoGetClassObject and CoCreateInstance find before
// the registry; in-process servers are loaded with LoadLibraryW.
#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "com/activation.h"
#include "platform/text.h"

namespace zr::com {

namespace {

struct ClsidLess {
    bool operator()(const CLSID& a, const CLSID& b) const { return std::memcmp(&a, &b, sizeof(CLSID)) < 0; }
};

std::mutex registered_lock;
// The cookie of each class this process serves.
std::map<CLSID, DWORD, ClsidLess>& Registered() {
    static auto* cookies = new std::map<CLSID, DWORD, ClsidLess>();
    return *cookies;
}

}  // namespace

HRESULT RegisterBuiltinClass(REFCLSID clsid, IClassFactory* factory, BuiltinCreator /*create*/) {
    std::lock_guard<std::mutex> lock(registered_lock);
    if (Registered().count(clsid) != 0) return S_OK;
    DWORD cookie = 0;
    const HRESULT hr =
        CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (SUCCEEDED(hr)) Registered()[clsid] = cookie;
    return hr;
}

void UnregisterBuiltinClass(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(registered_lock);
    const auto found = Registered().find(clsid);
    if (found == Registered().end()) return;
    (void)CoRevokeClassObject(found->second);
    Registered().erase(found);
}

void* LoadInprocServer(const std::wstring& path, std::string* error) {
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) {
        *error = "cannot load " + zr::platform::WideToUtf8(path) + " (error " +
                 std::to_string(GetLastError()) + ")";
    }
    return library;
}

void* GetInprocServerExport(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeInprocServer(void* library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace zr::com
