/*
 * Answers class-object requests from the class table and tells whether the library may be
 * unloaded. A request finds its table row by class identifier, creates that row's factory if its
 * slot is still empty, and asks the factory for the interface. The factories stay cached until the
 * module object is destroyed.
 */
#include "module/wmi_proc_module.h"

#include "classes/class_catalog.h"
#include "log/trace.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "provider/module_lock.h"

namespace zr::module {

// env is only copied here: the objects it points to may not be built yet. Slot i of class_objects_
// belongs to row i of the class table, so the vector keeps this size.
CZRWmiProcModule::CZRWmiProcModule(zr::log::CCommonLog& trace_log,
                                   const zr::provider::ProviderEnvironment& env)
    : env_(env), class_objects_(ClassTable().size()) {
    // A log that cannot start stays silent; the module works all the same.
    (void)trace_log.LogInit(L"ZRWBEMServer", L"ZRWmiProc.DLL");
    zr::log::TraceAt(zr::log::kTraceInformation, L"CZRWmiProcModule::CZRWmiProcModule", L"DLL is loaded.");
}

CZRWmiProcModule::~CZRWmiProcModule() {
    zr::log::TraceAt(zr::log::kTraceInformation, L"CZRWmiProcModule::~CZRWmiProcModule", L"DLL is unloaded.");
    std::lock_guard<std::mutex> lock(table_lock_);
    for (auto& slot : class_objects_) {
        // The cached reference is the one the object was born with.
        if (slot) slot.Detach()->Release();
    }
}

HRESULT CZRWmiProcModule::GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const auto table = ClassTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!(table[i].Clsid() == clsid)) continue;
        const zr::provider::ClassTraits* traits = zr::classes::FindClass(table[i].provider_class);
        // A row whose provider class is not in the catalog is answered like an unknown identifier,
        // before a factory is made.
        if (traits == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
        IClassFactory* factory = nullptr;
        {
            // One lock covers the test and the creation, so two simultaneous first requests cannot
            // make two factories for one row.
            std::lock_guard<std::mutex> lock(table_lock_);
            if (!class_objects_[i]) {
                auto* created = new (std::nothrow) CZRClassFactory(table[i], *traits, env_);
                if (created == nullptr) return E_OUTOFMEMORY;
                class_objects_[i] = zr::com::ComPtr<IClassFactory>::Adopt(created);
            }
            factory = class_objects_[i].Get();
            // Held while the interface is asked for, so that the object outlives the call.
            factory->AddRef();
        }
        // Asked outside the lock. On success the caller holds a reference of its own, and the
        // Release below drops only the temporary one; the slot keeps the factory even when the
        // interface is refused.
        const HRESULT hr = factory->QueryInterface(riid, object);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

long CZRWmiProcModule::LockCount() const {
    return zr::provider::ModuleLockCount();
}

HRESULT CZRWmiProcModule::CanUnloadNow() const {
    return LockCount() == 0 ? S_OK : S_FALSE;
}

}  // namespace zr::module
