/*
 * Answers WMI requests for the one class its ClassTraits describe, as a COM object that may be
 * part of an aggregate. Initialize fetches the class definition, path factory and path checker;
 * until it has succeeded, enumerations and gets fail. Both look up the system path first, then
 * take the provider mutex and after it the source's lock. An enumeration sends the instances held
 * in cache_, rebuilt when the source reports a change, while a get walks the records afresh and
 * may borrow from that cache.
 */
#include "provider/class_provider.h"

#include <new>

#include "com/activation.h"
#include "provider/module_lock.h"
#include "provider/module_path.h"
#include "provider/provider_trace.h"
#include "wmi/property_helpers.h"

namespace zr::provider {

namespace {

// The source's lock for the scope of a request, taken inside the provider mutex.
class SourceLock {
  public:
    explicit SourceLock(IGenerationSource& source) : source_(source) { source_.Lock(); }
    ~SourceLock() { source_.Unlock(); }
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;

  private:
    IGenerationSource& source_;
};

}  // namespace

HRESULT CClassProvider::Create(const ClassTraits& traits, const CLSID& clsid, const ProviderEnvironment& env,
                               IUnknown* outer, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An outer object needs the non-delegating IUnknown to control this object's lifetime; the
    // other interfaces pass their IUnknown calls on to the outer.
    if (outer != nullptr && !(riid == __uuidof(IUnknown))) return CLASS_E_NOAGGREGATION;
    auto* provider = new (std::nothrow) CClassProvider(traits, clsid, env, outer);
    if (provider == nullptr) return E_OUTOFMEMORY;
    // The first reference is the one handed out; a refused interface destroys the object again.
    provider->inner_.AddRef();
    // On success refs_ goes from 1 to 2 and back to 1, the caller's reference. On refusal it falls
    // from 1 to 0 and Release deletes the provider.
    const HRESULT hr = provider->inner_.QueryInterface(riid, object);
    provider->inner_.Release();
    return hr;
}

// refs_ is 0 here, so Create takes a reference before it asks for an interface. outer_ is held
// without AddRef, because in COM aggregation the outer owns the inner and a counted pointer back
// would keep both alive.
CClassProvider::CClassProvider(const ClassTraits& traits, const CLSID& clsid, const ProviderEnvironment& env,
                               IUnknown* outer)
    : traits_(traits), clsid_(clsid), env_(env), outer_(outer != nullptr ? outer : &inner_) {
    inner_.self = this;
    mutex_.SetName(traits_.mutex_name);
    if (traits_.make_own_list != nullptr) own_list_ = traits_.make_own_list();
    LockModule();
}

// Reached only through InnerUnknown::Release. The checker goes first, while the namespace and path
// factory members are still held.
CClassProvider::~CClassProvider() {
    path_checker_.reset();
    UnlockModule();
}

HRESULT CClassProvider::InnerUnknown::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == __uuidof(IUnknown)) {
        *object = static_cast<IUnknown*>(this);
    } else if (riid == __uuidof(IWbemServices)) {
        *object = static_cast<IWbemServices*>(self);
    } else if (riid == __uuidof(IWbemProviderInit)) {
        *object = static_cast<IWbemProviderInit*>(self);
    } else if (riid == __uuidof(IProvideClassInfo)) {
        *object = static_cast<IProvideClassInfo*>(self);
    } else {
        return E_NOINTERFACE;
    }
    // The call goes through the pointer handed out: for IUnknown it raises refs_, for the other
    // interfaces it reaches CClassProvider::AddRef and so counts on the outer object where there
    // is one.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

ULONG CClassProvider::InnerUnknown::AddRef() {
    return self->refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CClassProvider::InnerUnknown::Release() {
    // acq_rel makes other threads' earlier work on the object visible before the delete. The count
    // is kept in a local because self may be gone by the return.
    const ULONG left = self->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete self;
    return left;
}

HRESULT CClassProvider::QueryInterface(REFIID riid, void** object) {
    return outer_->QueryInterface(riid, object);
}
ULONG CClassProvider::AddRef() {
    return outer_->AddRef();
}
ULONG CClassProvider::Release() {
    return outer_->Release();
}

// A step that fails returns before initialized_ is set, though members filled by earlier steps
// keep their values.
HRESULT CClassProvider::Initialize(LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices* services, IWbemContext* ctx,
                                   IWbemProviderInitSink* init_sink) {
    TraceEntering(traits_, L"Initialize");
    if (services == nullptr || init_sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    namespace_ = zr::com::ComPtr<IWbemServices>(services);

    zr::com::Bstr class_name(traits_.class_name);
    if (FAILED(namespace_->GetObject(class_name.Get(), 0, ctx, class_definition_.Put(), nullptr)) ||
        !class_definition_) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    // Keeping the factory lets ReadPathKeys make a fresh parser for each path without looking the
    // class up again.
    if (FAILED(CoGetClassObject(CLSID_WbemDefPath, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IClassFactory),
                                path_factory_.PutVoid())) ||
        !path_factory_) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    path_checker_.reset(new (std::nothrow) zr::wmi::CInstanceProviderHelper(services, ctx));
    if (!path_checker_) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);

    init_sink->SetStatus(WBEM_S_INITIALIZED, 0);
    initialized_ = true;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT CClassProvider::GetObjectAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) {
    TraceEntering(traits_, L"GetObjectAsync");
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (!initialized_) return zr::com::WbemHr(WBEM_E_FAILED);

    zr::com::ComPtr<IWbemClassObject> instance;
    const std::wstring text = path != nullptr ? std::wstring(path, SysStringLen(path)) : std::wstring();
    const HRESULT hr = GetInstanceByPath(text, instance.Put());
    if (FAILED(hr)) return hr;

    IWbemClassObject* one = instance.Get();
    sink->Indicate(1, &one);
    sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_S_NO_ERROR), nullptr, nullptr);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// own_list_ exists only where the traits give make_own_list, so a class of kind kOwnList must give
// it.
IGenerationSource& CClassProvider::Source() {
    switch (traits_.source) {
        case SourceKind::kCollectionList:
            return *env_.collections;
        case SourceKind::kOwnList:
            return *own_list_;
        case SourceKind::kInventory:
            break;
    }
    return *env_.inventory;
}

std::wstring CClassProvider::LookUpSystemPath() const {
    std::wstring path;
    // The status is not looked at: an unavailable system leaves the end empty.
    if (traits_.system_path != nullptr) (void)traits_.system_path(&path);
    return path;
}

// Needs the provider mutex and the source's lock, because the items point into the source's
// records. *status ends as the outcome of the last item tried; a walk without items leaves it as
// the caller set it.
void CClassProvider::RebuildCache(const WalkContext& context, HRESULT* status) {
    cache_.clear();
    RecordWalk walk;
    traits_.enum_walk.fn(context, &walk);
    for (const WalkGroup& group : walk) {
        for (const WalkItem& item : group) {
            zr::com::ComPtr<IWbemClassObject> instance;
            *status = class_definition_->SpawnInstance(0, instance.Put());
            if (FAILED(*status)) break;
            *status = FillInstance(traits_, instance.Get(), item);
            if (FAILED(*status)) break;
            cache_.push_back(std::move(instance));
        }
    }
}

HRESULT CClassProvider::CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink* sink) {
    TraceEntering(traits_, L"CreateInstanceEnumAsync");
    if (sink == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    if (!initialized_) {
        sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_E_FAILED), nullptr, nullptr);
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    HRESULT status = zr::com::WbemHr(WBEM_S_NO_ERROR);
    const std::wstring system_path = LookUpSystemPath();
    {
        // GetInstanceByPath takes the two locks in this same order, so two requests cannot each
        // hold the lock the other waits for. Leaving the block frees them in reverse.
        zr::sync::ScopedLock<zr::sync::CMutex> provider_lock(mutex_);
        IGenerationSource& source = Source();
        SourceLock source_lock(source);
        // This class itself only ever sets cache_generation_ to 0, so any other value was stored
        // by HasChanged. Without a change the cached instances are sent again.
        if (source.HasChanged(cache_generation_)) {
            RebuildCache(WalkContext{env_, own_list_.get(), system_path}, &status);
        }
        if (cache_generation_ == 0) status = zr::com::WbemHr(WBEM_E_FAILED);
        if (FAILED(status)) {
            TraceError(traits_, L"CreateInstanceEnumAsync", L"Cannot return instances");
            // Forgetting the generation keeps a get from reusing this cache, since a get reuses it
            // only for an equal generation that is not 0.
            cache_generation_ = 0;
        } else {
            TraceInstanceCount(traits_, L"CreateInstanceEnumAsync", static_cast<int>(cache_.size()));
            if (!cache_.empty()) {
                // Indicate takes an array of plain pointers. cache_ holds the references behind
                // them, and the mutex keeps it unchanged until the call returns.
                std::vector<IWbemClassObject*> objects;
                objects.reserve(cache_.size());
                for (const auto& instance : cache_) objects.push_back(instance.Get());
                status = sink->Indicate(static_cast<LONG>(objects.size()), objects.data());
            }
        }
    }
    sink->SetStatus(WBEM_STATUS_COMPLETE, status, nullptr, nullptr);
    return status;
}

// Writes each value to the slot of its rule in traits_.keys, so the vector must already have that
// many elements. Keys that cannot be read, are not strings or have no rule are skipped, and a rule
// the path does not name keeps an empty slot.
HRESULT CClassProvider::ReadPathKeys(const std::wstring& path, std::vector<std::wstring>* values) {
    zr::com::ComPtr<IWbemPath> parser;
    if (FAILED(path_factory_->CreateInstance(nullptr, __uuidof(IWbemPath), parser.PutVoid())) || !parser) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    HRESULT hr = parser->SetText(WBEMPATH_CREATE_ACCEPT_ALL, path.c_str());
    if (FAILED(hr)) return hr;
    zr::com::ComPtr<IWbemPathKeyList> keys;
    hr = parser->GetKeyList(keys.Put());
    if (FAILED(hr)) return hr;
    if (!keys) return zr::com::WbemHr(WBEM_E_FAILED);
    ULONG count = 0;
    hr = keys->GetCount(&count);
    if (FAILED(hr)) return hr;

    std::vector<wchar_t> name;
    try {
        // A key name taken from the path cannot be longer than the path; the extra place is for
        // the terminator.
        name.assign(path.size() + 1, 0);
    } catch (const std::bad_alloc&) {
        return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    }
    for (ULONG index = 0; index < count; ++index) {
        // GetKey2 may write the length back, so the full size is set anew for each key.
        ULONG size = static_cast<ULONG>(name.size());
        zr::com::Variant value;
        ULONG cim_type = 0;
        std::fill(name.begin(), name.end(), L'\0');
        if (FAILED(keys->GetKey2(index, 0, &size, name.data(), value.Ptr(), &cim_type))) continue;
        if (cim_type != CIM_STRING || value->vt != VT_BSTR) continue;
        name.back() = L'\0';
        for (std::size_t k = 0; k < traits_.keys.size(); ++k) {
            if (zr::wmi::EqualNamesIgnoringCase(name.data(), traits_.keys[k].name)) {
                (*values)[k].assign(value->bstrVal, SysStringLen(value->bstrVal));
            }
        }
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// A key the path left out is compared as empty text. With two compared keys and a path naming only
// the first, an item whose second value is "A1" does not match.
bool CClassProvider::Matches(const std::vector<std::wstring>& values, const WalkItem& item) const {
    for (std::size_t k = 0; k < traits_.keys.size(); ++k) {
        const KeyValueFn value = traits_.keys[k].value.fn;
        if (value != nullptr && value(item) != std::wstring_view(values[k])) return false;
    }
    return true;
}

HRESULT CClassProvider::GetInstanceByPath(const std::wstring& path, IWbemClassObject** instance) {
    TraceEntering(traits_, L"GetInstanceByPath");
    if (instance == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    *instance = nullptr;
    if (!initialized_) return zr::com::WbemHr(WBEM_E_FAILED);
    if (FAILED(path_checker_->CheckInstancePath(path_factory_.Get(), path.c_str(), traits_.class_name,
                                                zr::wmi::kInstancePathKinds))) {
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    }
    std::vector<std::wstring> values(traits_.keys.size());
    const HRESULT hr = ReadPathKeys(path, &values);
    if (FAILED(hr)) return hr;

    const std::wstring system_path = LookUpSystemPath();
    zr::com::ComPtr<IWbemClassObject> found;
    {
        zr::sync::ScopedLock<zr::sync::CMutex> provider_lock(mutex_);
        IGenerationSource& source = Source();
        SourceLock source_lock(source);
        // Generation 0 skips the walk, and the request ends as not found.
        const std::uint32_t generation = source.Refresh();
        if (generation != 0) {
            RecordWalk walk;
            (traits_.get_walk.fn != nullptr ? traits_.get_walk : traits_.enum_walk)
                .fn(WalkContext{env_, own_list_.get(), system_path}, &walk);
            std::size_t position = 0;
            for (const WalkGroup& group : walk) {
                for (const WalkItem& item : group) {
                    // Positions run on across groups, matched or not, as the cache is one flat
                    // list: after groups of 2 and 3 items the next group starts at 5.
                    const std::size_t here = position++;
                    if (!Matches(values, item)) continue;
                    // The caller shares a borrowed instance with the cache. Without the traits'
                    // leave, an equal generation and a position inside the cache, a new instance
                    // is spawned and filled instead.
                    if (traits_.reuse_cached && cache_generation_ == generation && here < cache_.size()) {
                        found = cache_[here];
                    } else {
                        zr::com::ComPtr<IWbemClassObject> fresh;
                        if (SUCCEEDED(class_definition_->SpawnInstance(0, fresh.Put())) &&
                            SUCCEEDED(FillInstance(traits_, fresh.Get(), item))) {
                            found = std::move(fresh);
                        }
                    }
                    // A failed spawn or fill ends the search of this list only.
                    break;
                }
                if (found) break;
            }
            if (found) TraceInformation(traits_, L"GetInstanceByPath", L"Returning instance by path");
        }
    }
    if (!found) {
        TraceError(traits_, L"GetInstanceByPath", L"Cannot return instance by path");
        return zr::com::WbemHr(WBEM_E_NOT_FOUND);
    }
    *instance = found.Detach();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// Writes, deletes and queries are refused by the return value alone; their sinks are not called.
HRESULT CClassProvider::PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) {
    TraceEntering(traits_, L"PutInstanceAsync");
    return zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE);
}

HRESULT CClassProvider::DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    TraceEntering(traits_, L"DeleteInstanceAsync");
    return zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE);
}

HRESULT CClassProvider::ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) {
    TraceEntering(traits_, L"ExecQueryAsync");
    return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
}

HRESULT CClassProvider::GetClassInfo(ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    zr::com::ComPtr<ITypeLib> library;
    const std::wstring path = LoadedModulePath();
    // *info is already null here, so a failed load leaves the caller no stale pointer.
    HRESULT hr = LoadTypeLib(path.c_str(), library.Put());
    if (FAILED(hr)) return hr;
    return library->GetTypeInfoOfGuid(clsid_, info);
}

}  // namespace zr::provider
