// A small dynamic provider for the activation tests, loaded by the host through the registry as
// any in-process server is. It serves ZT_Thing: instances "a" and "b", each telling which provider
// object made it (Serial), how often that object was initialised (Inits) and how many requests it
// has answered (Requests); whether Initialize got what WMI passes (InitOk).
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "com/class_factory.h"
#include "com/com_ptr.h"
#include "com/unknown_impl.h"
#include "com/variant.h"
#include "wmi/wbem_interfaces.h"

namespace {

// DllGetClassObject accepts only this id, so the provider's registration has to name the same
// value.
constexpr CLSID kFakeProviderClsid{
    0x5f1a7c20, 0x3b7e, 0x4c55, {0x9a, 0x11, 0x2e, 0x4d, 0x6b, 0x70, 0x81, 0x92}};

// Live provider objects: raised by the constructor, lowered by the destructor and read by
// DllCanUnloadNow.
std::atomic<LONG> g_objects{0};
// Only ever rises, so the first provider is 1 and the next is 2, even if the first is gone by
// then. Equal Serial values therefore mean the same provider object.
std::atomic<LONG> g_serial{0};

void PutI4(IWbemClassObject* object, const wchar_t* name, LONG value) {
    // Put reads vt to know which member of the union holds the value, so both must be set.
    zr::com::Variant v;
    v->vt = VT_I4;
    v->lVal = value;
    object->Put(name, 0, v.Ptr(), 0);
}

class FakeProvider final : public zr::com::UnknownImpl<IWbemProviderInit, IWbemServices> {
  public:
    FakeProvider() : serial_(++g_serial) { ++g_objects; }

    HRESULT Initialize(LPWSTR user, LONG flags, LPWSTR ns, LPWSTR locale, IWbemServices* services,
                       IWbemContext*, IWbemProviderInitSink* sink) override {
        // Counted before the checks below, so a failed initialisation counts too.
        ++inits_;
        // The null tests come first because building a std::wstring from a null pointer is
        // undefined. A mismatch does not fail the call; it only shows up later as InitOk being
        // false in the instances.
        init_ok_ = user == nullptr && flags == 0 && ns != nullptr && std::wstring(ns) == L"root\\ZRX" &&
                   locale != nullptr && std::wstring(locale) == L"MS_409" && services != nullptr;
        zr::com::Bstr name(L"ZT_Thing");
        // The class is fetched once and kept, since Make spawns each instance from it. Without a
        // namespace pointer or the class there is nothing to serve, and the failure goes to both
        // the sink and the caller.
        if (services == nullptr ||
            FAILED(services->GetObject(name.Get(), 0, nullptr, class_.Put(), nullptr))) {
            sink->SetStatus(zr::com::WbemHr(WBEM_E_FAILED), 0);
            return zr::com::WbemHr(WBEM_E_FAILED);
        }
        // WMI waits for this status on the sink before it uses the provider; the return value
        // alone does not say that it is ready.
        sink->SetStatus(WBEM_S_INITIALIZED, 0);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink* sink) override {
        // The number is taken once into a local, so both instances of one answer carry the same
        // Requests value even if another request raises the counter meanwhile. As the third
        // request, both "a" and "b" say 3.
        const LONG request = ++requests_;
        zr::com::ComPtr<IWbemClassObject> a = Make(L"a", request), b = Make(L"b", request);
        // The array only borrows the pointers; a and b hold the references until the call returns,
        // and a sink that keeps an object must add its own.
        IWbemClassObject* batch[] = {a.Get(), b.Get()};
        sink->Indicate(2, batch);
        // The completion follows the objects, because a sink may ignore what arrives after it.
        sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_S_NO_ERROR), nullptr, nullptr);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetObjectAsync(const BSTR path, LONG, IWbemContext*, IWbemObjectSink* sink) override {
        // Counted before the path is examined, so a lookup that finds nothing still raises the
        // number seen in the next answer.
        const LONG request = ++requests_;
        // A null path becomes empty text, which matches neither name and ends as not found.
        const std::wstring text = path ? path : L"";
        // Only the end of the path is compared, so ZT_Thing.Name="a" gives "a" with or without a
        // namespace in front. Any other ending leaves the name empty.
        const std::wstring name = text.ends_with(L"Name=\"a\"")   ? L"a"
                                  : text.ends_with(L"Name=\"b\"") ? L"b"
                                                                  : L"";
        // The failure is given by the return value alone; the sink gets no object and no status.
        if (name.empty()) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        zr::com::ComPtr<IWbemClassObject> object = Make(name, request);
        IWbemClassObject* raw = object.Get();
        sink->Indicate(1, &raw);
        sink->SetStatus(WBEM_STATUS_COMPLETE, zr::com::WbemHr(WBEM_S_NO_ERROR), nullptr, nullptr);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE);
    }
    HRESULT DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE);
    }

    // These methods are pure virtual in IWbemServices, so the class needs a body for each before
    // it can be created. They answer at once and leave their out parameters unwritten.
    HRESULT OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT CancelAsyncCall(IWbemObjectSink*) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT QueryObjectSink(LONG, IWbemObjectSink**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT ExecQuery(const BSTR, const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                  IEnumWbemClassObject**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                       IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*, IWbemClassObject**,
                       IWbemCallResult**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                            IWbemObjectSink*) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }

  private:
    // Private, so the object cannot be deleted directly or placed on the stack; its lifetime
    // follows the reference count.
    ~FakeProvider() override { --g_objects; }

    // Builds one instance from the class that Initialize fetched. The result is empty if there is
    // no class yet or spawning fails, before any property is set.
    zr::com::ComPtr<IWbemClassObject> Make(const std::wstring& name, LONG request) {
        zr::com::ComPtr<IWbemClassObject> object;
        if (!class_ || FAILED(class_->SpawnInstance(0, object.Put()))) return object;
        zr::com::Variant v;
        v->vt = VT_BSTR;
        // A VT_BSTR value needs a string from the BSTR allocator, with its length stored in front;
        // the characters of a std::wstring would not do.
        v->bstrVal = SysAllocString(name.c_str());
        object->Put(L"Name", 0, v.Ptr(), 0);
        PutI4(object.Get(), L"Serial", serial_);
        PutI4(object.Get(), L"Inits", inits_);
        PutI4(object.Get(), L"Requests", request);
        zr::com::Variant ok;
        ok->vt = VT_BOOL;
        // VARIANT_TRUE is -1, not 1, so the bool is translated rather than assigned.
        ok->boolVal = init_ok_ ? VARIANT_TRUE : VARIANT_FALSE;
        object->Put(L"InitOk", 0, ok.Ptr(), 0);
        return object;
    }

    const LONG serial_;
    // Atomic, like requests_, so that calls arriving on different threads lose no count.
    std::atomic<LONG> inits_{0};
    std::atomic<LONG> requests_{0};
    bool init_ok_ = false;
    zr::com::ComPtr<IWbemClassObject> class_;
};

class FakeFactory final : public zr::com::UnknownImpl<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        // The local pointer lets go on return. After a successful QueryInterface the caller's
        // reference keeps the provider alive; after a refused riid nothing does, so it is
        // destroyed and g_objects falls again.
        zr::com::ComPtr<IWbemProviderInit> provider =
            zr::com::ComPtr<IWbemProviderInit>::Adopt(new FakeProvider());
        return provider->QueryInterface(riid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

// The host finds this function by name in the loaded library, so it needs C linkage against name
// mangling and default visibility to be exported.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
    if (!(clsid == kFakeProviderClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    zr::com::ComPtr<IClassFactory> factory = zr::com::ComPtr<IClassFactory>::Adopt(new FakeFactory());
    return factory->QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // S_OK allows unloading and is given only while no provider object lives; unloading earlier
    // would remove code that those objects still run.
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
