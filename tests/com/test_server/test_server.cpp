// A minimal in-process server: one class, a lock count of living objects, held class objects and
// server locks, and
// DllCanUnloadNow answering by that count. Built twice: with and without DllGetClassObject.
#include "tests/com/test_server/test_server.h"

#include <atomic>

#include "com/class_factory.h"

namespace {

// One count serves the whole library: the constructor and destructor of Object, references on the
// factory and LockServer all move it. It is atomic because clients may call from several threads.
std::atomic<long> g_locks{0};

class Object final : public ITestServerObject {
  public:
    // The count rises here and falls in the destructor, so it covers the object's whole life.
    // outer is stored without AddRef, so this object does not keep it alive.
    explicit Object(IUnknown* outer) : outer_(outer) { ++g_locks; }
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ITestServerObject)) {
            *object = static_cast<ITestServerObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        // The result is held in a local because refs_ no longer exists once the object has deleted
        // itself.
        if (left == 0) delete this;
        return left;
    }
    IUnknown* Outer() override { return outer_; }
    long LockCount() override { return g_locks; }

  private:
    ~Object() { --g_locks; }
    std::atomic<ULONG> refs_{1};
    IUnknown* outer_;
};

class Factory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: the references that clients hold keep the library loaded.
    ULONG AddRef() override { return static_cast<ULONG>(++g_locks); }
    // Nothing is freed at zero, and the value returned is the library-wide count, not the
    // references to this factory alone.
    ULONG Release() override { return static_cast<ULONG>(--g_locks); }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // An aggregated object hands out its own IUnknown only.
        if (outer != nullptr && !(riid == __uuidof(IUnknown))) return CLASS_E_NOAGGREGATION;
        Object* o = new Object(outer);
        const HRESULT hr = o->QueryInterface(riid, object);
        // Gives up the reference the object was born with. After a successful QueryInterface its
        // count goes 1, 2, 1 and the client owns the one left; after a failed one it goes 1, 0 and
        // the object deletes itself, with *object already null.
        o->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

extern "C" {

#ifndef ZR_TEST_SERVER_WITHOUT_CLASS_OBJECT
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_TestServerObject)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}
#endif

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // A client holding the class object and one created object makes the count 2, so both must be
    // released before this returns S_OK.
    return g_locks == 0 ? S_OK : S_FALSE;
}
}
