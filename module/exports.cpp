// The library's exported entry points. On Windows the loader calls DllMain and exports.def names
// the exports; elsewhere the load and unload hooks stand in for the loader's calls.
#include "com/class_factory.h"
#include "module/registration.h"
#include "module/resources.h"
#include "module/static_objects.h"
#include "provider/module_path.h"
#include "wmi/property_helpers.h"

#ifdef _WIN32
// C linkage keeps the exported names undecorated, so they can be found by their plain names.
#define ZR_EXPORT extern "C"
#else
// Default visibility keeps the symbol exported even when the library is built with hidden
// visibility.
#define ZR_EXPORT extern "C" __attribute__((visibility("default")))
#ifndef WINAPI
#define WINAPI
#endif
#endif

namespace {
#ifdef _WIN32
constexpr DWORD kProcessDetach = DLL_PROCESS_DETACH;
constexpr DWORD kProcessAttach = DLL_PROCESS_ATTACH;
#else
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;
#endif
}  // namespace

// Other reasons, such as thread notifications, fall through and do nothing.
ZR_EXPORT BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == kProcessAttach) {
        // The handle is recorded first, so it is already known while the static objects are built.
        // The load hook outside Windows passes null and skips this.
        if (instance != nullptr) zr::wmi::SetOwnModule(instance);
        zr::module::BuildStaticObjects();
    }
    if (reason == kProcessDetach) zr::module::DestroyStaticObjects();
    return TRUE;
}

ZR_EXPORT HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    // Null when no module object exists; the request is then refused with the caller's pointer
    // cleared.
    zr::module::CZRWmiProcModule* module = zr::module::Module();
    if (module == nullptr) {
        if (object != nullptr) *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return module->GetClassObject(clsid, riid, object);
}

ZR_EXPORT HRESULT WINAPI DllCanUnloadNow() {
    zr::module::CZRWmiProcModule* module = zr::module::Module();
    // Without a module object there is nothing to hold the library in memory.
    return module == nullptr ? S_OK : module->CanUnloadNow();
}

ZR_EXPORT HRESULT WINAPI DllRegisterServer() {
    // This path is written as each class's InprocServer32 value and is also where the type library
    // is loaded from, so registration can't go on without it.
    const std::wstring path = zr::provider::LoadedModulePath();
    if (path.empty()) return E_UNEXPECTED;
    return zr::module::RegisterServer(path);
}

ZR_EXPORT HRESULT WINAPI DllUnregisterServer() {
    return zr::module::UnregisterServer();
}

#ifndef _WIN32
ZR_EXPORT const ZrModuleResources* ZrGetModuleResources() {
    return zr::module::ModuleResources();
}

__attribute__((constructor)) static void OnLoad() {
    DllMain(nullptr, kProcessAttach, nullptr);
}
__attribute__((destructor)) static void OnUnload() {
    DllMain(nullptr, kProcessDetach, nullptr);
}
#endif
