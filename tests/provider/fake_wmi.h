// Small hand-made WMI objects for the request handler's tests: a class definition whose instances
// record every put (and fail a spawn or a put on request), the services that hand it out, and
// sinks that record what a provider delivers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "wmi/inst_provider_base.h"
#include "wmi/wbem_interfaces.h"

namespace zr::test {

// Reference counting for the fakes (deleted at 0).
template <typename Base>
class Counted : public Base {
  public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    // Protected, so that outside code has to go through Release and cannot delete a fake or put
    // one on the stack; virtual, so that deleting through this base runs the derived destructor.
    virtual ~Counted() = default;

  private:
    // A new object already counts one reference, which belongs to whoever created it. Taking it
    // over without another AddRef is what lets the count reach 0 later.
    std::atomic<ULONG> refs_{1};
};

template <typename Iface>
class FakeObject : public Counted<Iface> {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        // Only these two interface ids are answered. Success hands the caller a reference to
        // release; failure clears the output pointer, as COM requires.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(Iface)) {
            *object = static_cast<Iface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
};

// A variant as text, so that instances compare by value: "I4:5", "BSTR:abc", "BOOL:-1",
// "ARRAY(I4):[1,2]", "ARRAY(BSTR):[a,b]".
inline std::wstring VariantText(const VARIANT* v) {
    if ((v->vt & VT_ARRAY) != 0) {
        // An array's type is VT_ARRAY combined with the element type, so the mask strips the flag
        // and leaves, for instance, VT_BSTR.
        const VARTYPE element = v->vt & VT_TYPEMASK;
        // Elements other than strings are labelled and read as I4, so callers should pass only
        // string arrays or arrays of 32-bit integers.
        std::wstring text = element == VT_BSTR ? L"ARRAY(BSTR):[" : L"ARRAY(I4):[";
        LONG lower = 0;
        // With these starting bounds the loop does not run if the bounds cannot be read, and the
        // text ends up with empty brackets.
        LONG upper = -1;
        (void)SafeArrayGetLBound(v->parray, 1, &lower);
        (void)SafeArrayGetUBound(v->parray, 1, &upper);
        for (LONG i = lower; i <= upper; ++i) {
            if (i != lower) text += L",";
            if (element == VT_BSTR) {
                BSTR s = nullptr;
                (void)SafeArrayGetElement(v->parray, &i, &s);
                text += std::wstring(s, SysStringLen(s));
                // SafeArrayGetElement hands out a copy of the string, which the caller must free;
                // the array keeps its own.
                SysFreeString(s);
            } else {
                LONG n = 0;
                (void)SafeArrayGetElement(v->parray, &i, &n);
                text += std::to_wstring(n);
            }
        }
        return text + L"]";
    }
    switch (v->vt) {
        case VT_BSTR:
            return L"BSTR:" + std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
        // VARIANT_TRUE is -1, so a true value reads BOOL:-1 and not BOOL:1.
        case VT_BOOL:
            return L"BOOL:" + std::to_wstring(v->boolVal);
        case VT_I4:
            return L"I4:" + std::to_wstring(v->lVal);
        // Other types show only their type number, so a VT_NULL variant reads VT1, and two values
        // of the same unlisted type compare equal.
        default:
            return L"VT" + std::to_wstring(v->vt);
    }
}

// Decides whether a spawn (by its number in the class, from 0) or a put (by instance number and
// property) fails, and with which status; 0 lets it pass.
struct FaultPlan {
    // An empty function means that no call of that kind fails. The plan is shared by the class and
    // its instances, so a test can change it after they have been created and the next call
    // follows the new plan.
    std::function<HRESULT(int spawn)> spawn;
    std::function<HRESULT(int instance, const std::wstring& property)> put;
};

// A class object that serves nothing; the fakes below override what they serve.
class UnservedClassObject : public FakeObject<IWbemClassObject> {
  public:
    // These stubs answer with a failure code, so a provider that comes to depend on another method
    // gets an error instead of a silent success.
    HRESULT Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return E_NOTIMPL; }
    HRESULT Get(LPCWSTR, LONG, VARIANT*, CIMTYPE*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetQualifierSet(IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT Delete(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT BeginEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return E_NOTIMPL; }
    HRESULT EndEnumeration() override { return E_NOTIMPL; }
    HRESULT GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT Clone(IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT GetObjectText(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT SpawnDerivedClass(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT SpawnInstance(LONG, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT CompareTo(LONG, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT GetPropertyOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT InheritsFrom(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override { return E_NOTIMPL; }
    HRESULT DeleteMethod(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT BeginMethodEnumeration(LONG) override { return E_NOTIMPL; }
    HRESULT NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override { return E_NOTIMPL; }
    HRESULT EndMethodEnumeration() override { return E_NOTIMPL; }
    HRESULT GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override { return E_NOTIMPL; }
    HRESULT GetMethodOrigin(LPCWSTR, BSTR*) override { return E_NOTIMPL; }
};

class FakeInstance final : public UnservedClassObject {
  public:
    FakeInstance(int number, std::shared_ptr<FaultPlan> faults)
        : number_(number), faults_(std::move(faults)) {}

    // The properties put, in put order, with their values as text.
    const std::vector<std::wstring>& PutOrder() const { return order_; }
    const std::map<std::wstring, std::wstring>& Values() const { return values_; }
    int Number() const { return number_; }

    HRESULT Put(LPCWSTR name, LONG, VARIANT* value, CIMTYPE) override {
        // The plan is asked before anything is recorded, so a put that fails leaves neither a name
        // nor a value behind.
        if (faults_->put) {
            const HRESULT hr = faults_->put(number_, name);
            if (FAILED(hr)) return hr;
        }
        order_.push_back(name);
        // The variant is turned into text at once, so the instance keeps no pointer to it and the
        // caller may clear it after the call. Flags and the CIM type are ignored.
        values_[name] = VariantText(value);
        return S_OK;
    }

  private:
    int number_;
    std::shared_ptr<FaultPlan> faults_;
    std::vector<std::wstring> order_;
    std::map<std::wstring, std::wstring> values_;
};

// The cast is unchecked: pass only objects spawned by FakeClass, not the class definition itself.
inline FakeInstance* AsFake(IWbemClassObject* object) {
    return static_cast<FakeInstance*>(object);
}

class FakeClass final : public UnservedClassObject {
  public:
    explicit FakeClass(std::shared_ptr<FaultPlan> faults) : faults_(std::move(faults)) {}
    int Spawned() const { return spawned_; }

    HRESULT SpawnInstance(LONG, IWbemClassObject** instance) override {
        // The number is taken before the plan is asked, so a failed spawn uses one up. If spawn 1
        // of three fails, the instances made are 0 and 2 and Spawned() answers 3. A new instance
        // starts with one reference, which passes to the caller.
        const int number = spawned_++;
        if (faults_->spawn) {
            const HRESULT hr = faults_->spawn(number);
            if (FAILED(hr)) return hr;
        }
        *instance = new FakeInstance(number, faults_);
        return S_OK;
    }

  private:
    std::shared_ptr<FaultPlan> faults_;
    std::atomic<int> spawned_{0};
};

// Services that hand out one class definition under any name, recording the names asked for.
class FakeServices final : public Counted<zr::wmi::IWbemInstProviderImpl> {
  public:
    explicit FakeServices(IWbemClassObject* definition) : definition_(definition) {}
    std::vector<std::wstring> asked;

    HRESULT QueryInterface(REFIID riid, void** object) override {
        // Both ids yield the same pointer, as COM identity demands. Other interfaces are refused,
        // even those whose methods this class has to implement.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWbemServices)) {
            *object = static_cast<IWbemServices*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Initialize(LPWSTR, LONG, LPWSTR, LPWSTR, IWbemServices*, IWbemContext*,
                       IWbemProviderInitSink*) override {
        return E_NOTIMPL;
    }
    HRESULT GetObject(const BSTR path, LONG, IWbemContext*, IWbemClassObject** object,
                      IWbemCallResult**) override {
        // The name is recorded before the lookup can fail, so asked also lists requests that were
        // answered with an error.
        asked.emplace_back(path, SysStringLen(path));
        // A null definition makes this fake behave as a namespace without the class.
        if (!definition_) return zr::com::WbemHr(WBEM_E_NOT_FOUND);
        *object = definition_.Get();
        (*object)->AddRef();
        return S_OK;
    }

  private:
    zr::com::ComPtr<IWbemClassObject> definition_;
};

class FakeInitSink final : public FakeObject<IWbemProviderInitSink> {
  public:
    // Keeps the reported initialisation statuses in order; the second argument is ignored.
    std::vector<LONG> statuses;
    HRESULT SetStatus(LONG status, LONG) override {
        statuses.push_back(status);
        return S_OK;
    }
};

class FakeSink final : public FakeObject<IWbemObjectSink> {
  public:
    // One entry per Indicate call, holding the objects delivered.
    std::vector<std::vector<zr::com::ComPtr<IWbemClassObject>>> indicated;
    std::vector<HRESULT> statuses;
    // Set a failure here to play a sink that refuses delivery. The batch is recorded all the same.
    HRESULT indicate_result = S_OK;

    HRESULT Indicate(LONG count, IWbemClassObject** objects) override {
        // The entry is added before its objects, so a call with a count of 0 still shows up as an
        // empty batch.
        auto& batch = indicated.emplace_back();
        for (LONG i = 0; i < count; ++i) batch.emplace_back(objects[i]);
        return indicate_result;
    }
    HRESULT SetStatus(LONG flags, HRESULT result, BSTR, IWbemClassObject*) override {
        // Only completion reports are kept; other status flags are accepted and dropped. One
        // finished operation should therefore leave one entry.
        if (flags == WBEM_STATUS_COMPLETE) statuses.push_back(result);
        return S_OK;
    }
};

}  // namespace zr::test
