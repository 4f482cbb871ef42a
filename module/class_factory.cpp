/*
 * Hands out provider objects for one class and ties the factory's reference count to the module's
 * lock count. The count starts at 1 for the cached reference, so only the crossings between 1 and
 * 2 lock or unlock the module.
 */
#include "module/class_factory.h"

#include "provider/class_provider.h"
#include "provider/module_lock.h"

namespace zr::module {

CZRClassFactory::CZRClassFactory(const ClassEntry& entry, const zr::provider::ClassTraits& traits,
                                 const zr::provider::ProviderEnvironment& env)
    : clsid_(entry.Clsid()), traits_(traits), env_(env) {}

HRESULT CZRClassFactory::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == __uuidof(IUnknown) || riid == __uuidof(IClassFactory)) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CZRClassFactory::AddRef() {
    const ULONG refs = refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    // A first client takes the count from 1 to 2 and locks the module; a second, from 2 to 3, adds
    // no lock.
    if (refs == 2) zr::provider::LockModule();
    return refs;
}

ULONG CZRClassFactory::Release() {
    const ULONG refs = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (refs == 1) zr::provider::UnlockModule();
    if (refs == 0) delete this;
    // The local copy is returned because the object may already be deleted here.
    return refs;
}

HRESULT CZRClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    return zr::provider::CClassProvider::Create(traits_, clsid_, env_, outer, riid, object);
}

// Leaves refs_ alone, so each TRUE call needs its own FALSE call, whatever references are held.
HRESULT CZRClassFactory::LockServer(BOOL lock) {
    if (lock) {
        zr::provider::LockModule();
    } else {
        zr::provider::UnlockModule();
    }
    return S_OK;
}

}  // namespace zr::module
