// CZRClassFactory: the class object of one class of the table. It builds provider objects, with or
// without an outer object, and holds server locks. While clients hold it beyond the module's own
// cached reference, it counts once in the module's lock count.
#pragma once

#include <atomic>

#include "com/class_factory.h"
#include "module/class_table.h"
#include "provider/class_traits.h"

namespace zr::module {

class CZRClassFactory final : public IClassFactory {
  public:
    // Every provider object it builds reads the records of env.
    CZRClassFactory(const ClassEntry& entry, const zr::provider::ClassTraits& traits,
                    const zr::provider::ProviderEnvironment& env);
    CZRClassFactory(const CZRClassFactory&) = delete;
    CZRClassFactory& operator=(const CZRClassFactory&) = delete;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT LockServer(BOOL lock) override;

  private:
    ~CZRClassFactory() = default;

    const CLSID clsid_;
    const zr::provider::ClassTraits& traits_;
    const zr::provider::ProviderEnvironment env_;
    std::atomic<ULONG> refs_{1};  // the module's cached reference
};

}  // namespace zr::module
