// CClassProvider: the one request handler. Every served class is one of these objects driven by
// its ClassTraits: it initialises from WMI, enumerates through an instance cache that is rebuilt
// only when the record source's generation moves, gets one instance by its object path, and
// refuses everything else. It may be created as part of an aggregate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "com/typelib.h"
#include "provider/class_traits.h"
#include "provider/record_sources.h"
#include "sync/mutex.h"
#include "wmi/inst_provider_base.h"
#include "wmi/instance_provider_helper.h"

namespace zr::provider {

class CClassProvider final : public zr::wmi::IWbemInstProviderImpl, public IProvideClassInfo {
  public:
    // Builds one provider object and hands out `riid` of it. With an outer object only IUnknown
    // may be asked for (CLASS_E_NOAGGREGATION otherwise); the object then delegates to the outer.
    [[nodiscard]] static HRESULT Create(const ClassTraits& traits, const CLSID& clsid,
                                        const ProviderEnvironment& env, IUnknown* outer, REFIID riid,
                                        void** object);

    // IUnknown (the outer object's when aggregated).
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IWbemProviderInit
    HRESULT Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale, IWbemServices* services,
                       IWbemContext* ctx, IWbemProviderInitSink* init_sink) override;

    // IWbemServices: the served and the refused operations.
    HRESULT GetObjectAsync(const BSTR path, LONG flags, IWbemContext* ctx, IWbemObjectSink* sink) override;
    HRESULT CreateInstanceEnumAsync(const BSTR cls, LONG flags, IWbemContext* ctx,
                                    IWbemObjectSink* sink) override;
    HRESULT PutInstanceAsync(IWbemClassObject* inst, LONG flags, IWbemContext* ctx,
                             IWbemObjectSink* sink) override;
    HRESULT DeleteInstanceAsync(const BSTR path, LONG flags, IWbemContext* ctx,
                                IWbemObjectSink* sink) override;
    HRESULT ExecQueryAsync(const BSTR language, const BSTR query, LONG flags, IWbemContext* ctx,
                           IWbemObjectSink* sink) override;

    // IProvideClassInfo: the class's coclass entry of the module's type library.
    HRESULT GetClassInfo(ITypeInfo** info) override;

    // Finds and fills the one instance the path names; 0 and the instance, or a failure status.
    [[nodiscard]] HRESULT GetInstanceByPath(const std::wstring& path, IWbemClassObject** instance);

    const ClassTraits& Traits() const { return traits_; }
    std::uint32_t CacheGeneration() const { return cache_generation_; }

  private:
    // The non-delegating IUnknown that owns the object's lifetime.
    struct InnerUnknown final : IUnknown {
        CClassProvider* self = nullptr;
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
    };

    CClassProvider(const ClassTraits& traits, const CLSID& clsid, const ProviderEnvironment& env,
                   IUnknown* outer);
    ~CClassProvider();

    IGenerationSource& Source();
    std::wstring LookUpSystemPath() const;
    [[nodiscard]] HRESULT ReadPathKeys(const std::wstring& path, std::vector<std::wstring>* values);
    bool Matches(const std::vector<std::wstring>& values, const WalkItem& item) const;
    void RebuildCache(const WalkContext& context, HRESULT* status);

    const ClassTraits& traits_;
    const CLSID clsid_;
    const ProviderEnvironment env_;
    InnerUnknown inner_;
    IUnknown* outer_;  // the controlling unknown: the outer object or inner_
    std::atomic<ULONG> refs_{0};
    bool initialized_ = false;

    // In the order the provider holds them.
    zr::com::ComPtr<IWbemServices> namespace_;
    zr::com::ComPtr<IWbemClassObject> class_definition_;
    zr::com::ComPtr<IClassFactory> path_factory_;
    std::unique_ptr<zr::wmi::CInstanceProviderHelper> path_checker_;
    zr::sync::CMutex mutex_;
    std::vector<zr::com::ComPtr<IWbemClassObject>> cache_;
    std::uint32_t cache_generation_ = 0;
    std::unique_ptr<IGenerationSource> own_list_;
};

}  // namespace zr::provider
