/*
 * Runs class activation against real shared libraries: a test writes a library path under a class
 * id in the registry, activates the class through CoCreateInstance or CoGetClassObject, and probes
 * with dlopen whether the library is still in the process. Each test creates its TempRoot before
 * it registers anything, and expects no server registered by an earlier test. Built-in classes go
 * through a separate registration that takes precedence over the registry; the tests pass it a
 * factory on their own stack, so they unregister it before returning. CountingFactory and
 * CountingCreator answer E_NOTIMPL, which distinguishes them from the real server's S_OK.
 */
#include "com/activation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "com/com_ptr.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/com/test_server/test_server.h"
#include "tests/support/temp_root.h"

namespace {

using zr::com::ComPtr;

const std::string kServer = zr::test::BuildBinPath("libzr_com_test_server.so");
const std::string kServerWithoutExport = zr::test::BuildBinPath("libzr_com_test_server_noexport.so");

// Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, so the
// calling test runs on with the class unregistered.
void RegisterServer(const CLSID& clsid, const std::string& path) {
    const std::wstring key = L"CLSID\\" + zr::com::GuidToString(clsid) + L"\\InprocServer32";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = zr::platform::Utf8ToWide(path);
    // The size is in bytes and includes the terminating null: a path of 10 characters is written
    // as 11 wchar_t units.
    ASSERT_EQ(RegSetValueExW(handle, L"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// RTLD_NOLOAD makes dlopen succeed only for a library that is already resident, so the probe never
// loads one itself. A successful probe takes a reference, and dlclose must give it back, or the
// probe would keep the library loaded and a later check for its unloading would fail.
bool IsLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(ActivationTest, FailuresNameWhatIsMissing) {
    zr::test::TempRoot root;
    constexpr CLSID kMissingFile{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Differs from kMissingFile only in the last byte, 9 against 8, which is enough to give it a
    // registry key of its own.
    constexpr CLSID kNoExport{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
    RegisterServer(kMissingFile, root.Path() + "/no_such_library.so");
    RegisterServer(kNoExport, kServerWithoutExport);
    const struct {
        const char* what;
        CLSID clsid;
        HRESULT status;
    } cases[] = {
        {"not registered", CLSID_TestServerObject, REGDB_E_CLASSNOTREG},
        {"library missing", kMissingFile, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", kNoExport, CO_E_ERRORINDLL},
    };
    // Both entry points must report the same status for the same cause, so each case goes through
    // object creation and through the class object.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IUnknown> object;
        EXPECT_EQ(
            CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown), object.PutVoid()),
            c.status);
        EXPECT_FALSE(object);
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(CoGetClassObject(c.clsid, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IClassFactory),
                                   factory.PutVoid()),
                  c.status);
    }
}

TEST(ActivationTest, LoadsTheRegisteredServerAndUnloadsItOnlyWhenItAllows) {
    zr::test::TempRoot root;
    RegisterServer(CLSID_TestServerObject, kServer);
    ComPtr<ITestServerObject> object;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(ITestServerObject), object.PutVoid()),
              S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->Outer(), nullptr);
    EXPECT_EQ(object->LockCount(), 1);

    // A second activation uses the same loaded library.
    ComPtr<ITestServerObject> second;
    // The count is read through the first object and rises from 1 to 2, which shows that both
    // objects live in one copy of the library with one counter.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(ITestServerObject), second.PutVoid()),
              S_OK);
    EXPECT_EQ(object->LockCount(), 2);
    second.Reset();

    CoFreeUnusedLibraries();  // an object lives: S_FALSE
    EXPECT_TRUE(IsLoaded(kServer));
    // The last object goes before the sweep: with no delay, a single sweep then unloads the
    // library, and a pointer still held would lead into unmapped code.
    object.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServer));

    // A server lock also keeps it; activation loads it again after an unload.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IClassFactory),
                               factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kServer));
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory's code is in the library too, so the pointer is released while that code is
    // still mapped, not at the end of the test.
    factory.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServer));
}

// A sweep with a delay unloads a server only once it has said it can go at sweeps that far apart;
// an object made in between starts the wait again.
TEST(ActivationTest, ADelayedSweepUnloadsOnlyAServerUnusedThatLong) {
    zr::test::TempRoot root;
    RegisterServer(CLSID_TestServerObject, kServer);
    // A lambda that returns a value cannot use ASSERT_EQ, hence EXPECT_EQ; if activation fails the
    // caller gets an empty pointer, on which Reset is harmless.
    const auto make = [] {
        ComPtr<ITestServerObject> object;
        EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(ITestServerObject), object.PutVoid()),
                  S_OK);
        return object;
    };
    ComPtr<ITestServerObject> object = make();
    object.Reset();
    CoFreeUnusedLibrariesEx(INFINITE, 0);  // it has only just said so
    EXPECT_TRUE(IsLoaded(kServer));
    // Far less than 60,000 ms has passed since the sweep above first found the server unused, so
    // it stays.
    CoFreeUnusedLibrariesEx(60'000, 0);
    EXPECT_TRUE(IsLoaded(kServer));
    object = make();  // busy again: the next sweep that finds it unused starts over
    // Even a delay of zero must not unload a server with a living object. This sweep also finds it
    // busy, which ends the wait begun earlier.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(IsLoaded(kServer));
    object.Reset();
    CoFreeUnusedLibrariesEx(60'000, 0);
    EXPECT_TRUE(IsLoaded(kServer));
    // The sweep just before already found the server unused, so a delay of zero is met here and
    // the library goes.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(IsLoaded(kServer));
}

TEST(ActivationTest, OuterObjectReachesTheFactory) {
    zr::test::TempRoot root;
    RegisterServer(CLSID_TestServerObject, kServer);
    ComPtr<ITestServerObject> outer_holder;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(ITestServerObject), outer_holder.PutVoid()),
              S_OK);
    // A borrowed pointer: outer_holder keeps the object alive, and being declared before inner it
    // is also destroyed after it.
    IUnknown* outer = outer_holder.Get();

    ComPtr<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, outer, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               inner.PutVoid()),
              S_OK);
    // Aggregation hands out only IUnknown, so the interface that can report the outer object has
    // to be queried from it afterwards.
    ComPtr<ITestServerObject> inner_object;
    ASSERT_EQ(inner.As(&inner_object), S_OK);
    EXPECT_EQ(inner_object->Outer(), outer);

    // The factory refuses aggregation for anything but IUnknown, and that status comes back.
    ComPtr<ITestServerObject> refused;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, outer, CLSCTX_INPROC_SERVER,
                               __uuidof(ITestServerObject), refused.PutVoid()),
              CLASS_E_NOAGGREGATION);
}

// A built-in factory that counts the objects it was asked for.
class CountingFactory final : public IClassFactory {
  public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the factory lives on a test's stack, so its counts can still be read after
    // others have released it.
    ULONG Release() override { return --refs; }
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) override {
        ++created;
        *object = nullptr;
        return E_NOTIMPL;  // enough to show that this factory was asked
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
    // Starts at 1 for the test's own reference, so a registration brings it to 2 and unregistering
    // returns it to 1.
    int refs = 1;
    int created = 0;
};

TEST(ActivationTest, BuiltinClassesComeBeforeTheRegistryAndAreKeptReferenced) {
    zr::test::TempRoot root;
    RegisterServer(CLSID_TestServerObject, kServer);
    CountingFactory factory;
    ASSERT_EQ(zr::com::RegisterBuiltinClass(CLSID_TestServerObject, &factory), S_OK);
    EXPECT_EQ(factory.refs, 2);
    ComPtr<IUnknown> object;
    // The registry also names a working server for this id, so E_NOTIMPL instead of S_OK proves
    // that the built-in factory was asked first.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              E_NOTIMPL);
    EXPECT_EQ(factory.created, 1);
    zr::com::UnregisterBuiltinClass(CLSID_TestServerObject);
    EXPECT_EQ(factory.refs, 1);
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              S_OK);
    // Still 1 after a successful activation: the object came from the registered library, not from
    // the factory.
    EXPECT_EQ(factory.created, 1);
}

// What a creator made, for the test below.
int g_created_by_creator = 0;
// Answers differently with and without an outer object, so a caller can see from the status that
// the outer pointer was passed through.
HRESULT CountingCreator(IUnknown* outer, REFIID, void** object) {
    ++g_created_by_creator;
    *object = nullptr;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : E_NOTIMPL;
}

TEST(ActivationTest, ABuiltinClassWithACreatorIsMadeWithoutItsFactoryUntilUnregistered) {
    zr::test::TempRoot root;
    RegisterServer(CLSID_TestServerObject, kServer);
    CountingFactory factory;
    // The counter is global and would carry its value into a repeated run in the same process.
    g_created_by_creator = 0;
    ASSERT_EQ(zr::com::RegisterBuiltinClass(CLSID_TestServerObject, &factory, &CountingCreator), S_OK);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              E_NOTIMPL);
    // The factory merely serves as some non-null outer object here; the creator only compares it
    // with null.
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, static_cast<IUnknown*>(&factory), CLSCTX_INPROC_SERVER,
                               __uuidof(IUnknown), object.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(g_created_by_creator, 2);
    EXPECT_EQ(factory.created, 0);
    // The class object is still the factory's, and no reference is taken on it per activation.
    ComPtr<IClassFactory> class_object;
    ASSERT_EQ(CoGetClassObject(CLSID_TestServerObject, CLSCTX_INPROC_SERVER, nullptr, __uuidof(IClassFactory),
                               class_object.PutVoid()),
              S_OK);
    EXPECT_EQ(class_object.Get(), &factory);
    // Released before counting, since this pointer holds a reference as well; the 2 that remain
    // are the test's own and the registration's.
    class_object.Reset();
    EXPECT_EQ(factory.refs, 2);
    // Registered again without a creator: through the factory.
    ASSERT_EQ(zr::com::RegisterBuiltinClass(CLSID_TestServerObject, &factory), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              E_NOTIMPL);
    EXPECT_EQ(factory.created, 1);
    // This is the third registration of the id with a single unregistration after it. That refs
    // still ends at 1 shows that a replaced registration gives its reference back.
    ASSERT_EQ(zr::com::RegisterBuiltinClass(CLSID_TestServerObject, &factory, &CountingCreator), S_OK);
    zr::com::UnregisterBuiltinClass(CLSID_TestServerObject);
    EXPECT_EQ(factory.refs, 1);
    // Unregistered: the registry's server again.
    ASSERT_EQ(CoCreateInstance(CLSID_TestServerObject, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown),
                               object.PutVoid()),
              S_OK);
    EXPECT_EQ(g_created_by_creator, 2);
}

TEST(ActivationTest, InprocServerPathIsTheRegisteredDefaultValue) {
    zr::test::TempRoot root;
    // A marker value, so that the check after the failed lookup can show that the output was not
    // written.
    std::wstring path = L"unchanged";
    EXPECT_EQ(zr::com::GetInprocServerPath(CLSID_TestServerObject, &path), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(path, L"unchanged");
    RegisterServer(CLSID_TestServerObject, kServer);
    ASSERT_EQ(zr::com::GetInprocServerPath(CLSID_TestServerObject, &path), S_OK);
    EXPECT_EQ(path, zr::platform::Utf8ToWide(kServer));

    std::string error;
    void* library = zr::com::LoadInprocServer(path, &error);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_NE(zr::com::GetInprocServerExport(library, "DllCanUnloadNow"), nullptr);
    EXPECT_EQ(zr::com::GetInprocServerExport(library, "NoSuchExport"), nullptr);
    // Pairs with the successful LoadInprocServer above; the exports are looked up before this,
    // while the handle is still held.
    zr::com::FreeInprocServer(library);
    EXPECT_EQ(zr::com::LoadInprocServer(L"/no/such/library.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
