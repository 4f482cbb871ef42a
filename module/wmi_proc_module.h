// CZRWmiProcModule: the module object, alive as long as the library is loaded. It keeps the class
// objects of the class table (created on first request), answers whether the library may be
// unloaded, and registers and unregisters the module.
#pragma once

#include <mutex>
#include <vector>

#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "log/common_log.h"
#include "provider/record_sources.h"

namespace zr::module {

class CZRWmiProcModule {
  public:
    // Starts the trace log under the module's name and traces "DLL is loaded.". Every provider
    // object it creates reads the records of env.
    CZRWmiProcModule(zr::log::CCommonLog& trace_log, const zr::provider::ProviderEnvironment& env);
    // Traces "DLL is unloaded." and lets go of the class objects.
    ~CZRWmiProcModule();
    CZRWmiProcModule(const CZRWmiProcModule&) = delete;
    CZRWmiProcModule& operator=(const CZRWmiProcModule&) = delete;

    // CLASS_E_CLASSNOTAVAILABLE for a class identifier outside the table.
    [[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);
    // S_OK when the lock count is 0, else S_FALSE.
    [[nodiscard]] HRESULT CanUnloadNow() const;
    long LockCount() const;

  private:
    const zr::provider::ProviderEnvironment env_;
    std::mutex table_lock_;
    std::vector<zr::com::ComPtr<IClassFactory>> class_objects_;  // one slot per table entry
};

}  // namespace zr::module
