// The library's exported entry points, and the load and unload hooks that stand in for the
// operating system's calls of DllMain.
#include "com/class_factory.h"
#include "module/registration.h"
#include "module/resources.h"
#include "module/static_objects.h"
#include "provider/module_path.h"

#define ZR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;
}  // namespace

ZR_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, void*) {
    if (reason == kProcessAttach) zr::module::BuildStaticObjects();
    if (reason == kProcessDetach) zr::module::DestroyStaticObjects();
    return TRUE;
}

ZR_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    zr::module::CZRWmiProcModule* module = zr::module::Module();
    if (module == nullptr) {
        if (object != nullptr) *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return module->GetClassObject(clsid, riid, object);
}

ZR_EXPORT HRESULT DllCanUnloadNow() {
    zr::module::CZRWmiProcModule* module = zr::module::Module();
    return module == nullptr ? S_OK : module->CanUnloadNow();
}

ZR_EXPORT HRESULT DllRegisterServer() {
    const std::wstring path = zr::provider::LoadedModulePath();
    if (path.empty()) return E_UNEXPECTED;
    return zr::module::RegisterServer(path);
}

ZR_EXPORT HRESULT DllUnregisterServer() {
    return zr::module::UnregisterServer();
}

ZR_EXPORT const ZrModuleResources* ZrGetModuleResources() {
    return zr::module::ModuleResources();
}

__attribute__((constructor)) static void OnLoad() {
    DllMain(nullptr, kProcessAttach, nullptr);
}
__attribute__((destructor)) static void OnUnload() {
    DllMain(nullptr, kProcessDetach, nullptr);
}
