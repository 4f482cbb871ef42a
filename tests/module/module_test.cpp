// The provider library as a host meets it: loaded from its file, asked through its exports.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "com/activation.h"
#include "com/com_ptr.h"
#include "com/typelib.h"
#include "module/class_table.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/module/loaded_library.h"
#include "tests/support/temp_root.h"
#include "wmi/wbem_interfaces.h"

namespace {

// One GUID serves as the AppID and as the id of the type library; the registration test looks for
// it in both places.
constexpr const wchar_t* kModuleId = L"{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}";

using zr::module::ClassEntry;

// The class table the registration, the type library and the class objects are made from.
const std::span<const ClassEntry> kClasses = zr::module::ClassTable();

// A row that does not parse is recorded as a failure, but the test carries on.
CLSID ClsidOf(const ClassEntry& row) {
    CLSID clsid{};
    EXPECT_TRUE(zr::com::ParseGuid(row.clsid, &clsid));
    return clsid;
}

// The library is loaded once for the whole program, so its object and lock counts carry over from
// test to test. A test has to release what it takes, or a later can_unload_now check fails.
class ModuleTest : public ::testing::Test {
  protected:
    // Declared before lib_, so a temporary root is in place when the first test loads the library.
    zr::test::TempRoot root_;
    zr::test::LoadedLibrary& lib_ = zr::test::LoadedLibrary::Get();

    // The returned pointer holds a reference, and that alone keeps can_unload_now at S_FALSE. A
    // failed call is recorded and gives an empty pointer.
    zr::com::ComPtr<IClassFactory> ClassObject(const ClassEntry& row) {
        zr::com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(lib_.get_class_object(ClsidOf(row), __uuidof(IClassFactory), factory.PutVoid()), S_OK);
        return factory;
    }
};

TEST_F(ModuleTest, EveryClassOfTheTableHasOneClassObject) {
    // Pins the size of the table; adding or removing a class means changing this number too.
    EXPECT_EQ(kClasses.size(), 18u);
    for (const ClassEntry& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider_class));
        // Both references are held at the same time, so equal addresses mean one object and not
        // memory used again.
        auto first = ClassObject(row);
        auto second = ClassObject(row);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.Get(), second.Get());
    }
    // Starts out non-null so that the check below proves that the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib_.get_class_object(CLSID_WbemDefPath, __uuidof(IClassFactory), &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNoObjectClassObjectOrServerLockIsHeld) {
    // Must hold at the start, otherwise something left over from an earlier test would blur the
    // steps below.
    ASSERT_EQ(lib_.can_unload_now(), S_OK);
    auto factory = ClassObject(kClasses[8]);
    EXPECT_EQ(lib_.can_unload_now(), S_FALSE);

    zr::com::ComPtr<IWbemServices> provider;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IWbemServices), provider.PutVoid()), S_OK);
    // Drops the class object first, so that the provider object alone accounts for the next
    // S_FALSE.
    factory.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_FALSE);
    provider.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_OK);

    factory = ClassObject(kClasses[8]);
    // The lock has to outlast the pointer it was taken through: after Reset no reference is left,
    // yet the module stays in use. It is then undone through a newly requested class object, which
    // shows that the count does not hang on one pointer.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_FALSE);
    factory = ClassObject(kClasses[8]);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_OK);
}

TEST_F(ModuleTest, AnOuterObjectMayAskForIUnknownOnly) {
    auto factory = ClassObject(kClasses[3]);
    zr::com::ComPtr<IUnknown> outer;
    // Any object will do as the outer one; the test needs no more than a non-null IUnknown to pass
    // in.
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IUnknown), outer.PutVoid()), S_OK);
    void* object = nullptr;
    // COM lets an aggregating caller ask for IUnknown only, since it needs the inner object's own
    // IUnknown to control its lifetime. Other interfaces are refused and the out pointer is null.
    EXPECT_EQ(factory->CreateInstance(outer.Get(), __uuidof(IWbemServices), &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    zr::com::ComPtr<IUnknown> inner;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), __uuidof(IUnknown), inner.PutVoid()), S_OK);
}

TEST_F(ModuleTest, ClassInfoIsTheCoclassOfTheTypeLibrary) {
    for (const ClassEntry& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider_class));
        zr::com::ComPtr<IProvideClassInfo> info;
        ASSERT_EQ(ClassObject(row)->CreateInstance(nullptr, __uuidof(IProvideClassInfo), info.PutVoid()),
                  S_OK);
        zr::com::ComPtr<ITypeInfo> type;
        ASSERT_EQ(info->GetClassInfo(type.Put()), S_OK);
        zr::com::Bstr name;
        zr::com::Bstr help;
        // Member id -1 asks for the documentation of the type itself and not of one of its
        // members.
        ASSERT_EQ(type->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr), S_OK);
        EXPECT_EQ(name.Str(), row.provider_class);
        EXPECT_EQ(help.Str(), row.help_text);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(type->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, ClsidOf(row));
        // The attribute block belongs to the type info and must go back to the one that handed it
        // out.
        type->ReleaseTypeAttr(attr);
    }
}

// Reads the key's default value unless a name is given. The marker survives a failed read, so a
// missing value differs from an empty one, but a missing key and a key without that value look the
// same; KeyExists tells those apart.
std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
    std::wstring value = L"<missing>";
    (void)zr::platform::RegGetString(HKEY_CLASSES_ROOT, key, name, &value);
    return value;
}

// A key that cannot be opened gives an empty list, just like a key without values.
std::vector<std::wstring> ValueNames(const std::wstring& key) {
    std::vector<std::wstring> names;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call reads this as the buffer size and overwrites it with the length of the name, so
        // it must be set again in each round.
        DWORD length = 256;
        if (RegEnumValueW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(handle);
    return names;
}

bool KeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

TEST_F(ModuleTest, RegisterWritesEveryKeyAndUnregisterLeavesOnlyTheRootKeys) {
    // A stale subkey of a class is removed by the registration.
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{3B7148C3-7386-4967-911D-64BE1D41B3D0}\\Stale", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    // Set beforehand so that the checks after both calls can show that the thread's locale is left
    // as the caller had it.
    SetThreadLocale(0x407);

    ASSERT_EQ(lib_.register_server(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    EXPECT_EQ(Value(std::wstring(L"AppID\\") + kModuleId), L"ZRWmiProc");
    EXPECT_EQ(Value(L"AppID\\ZRWmiProc.DLL", L"AppID"), kModuleId);
    EXPECT_EQ(ValueNames(L"AppID\\ZRWmiProc.DLL"), std::vector<std::wstring>{L"AppID"}) << "no default value";
    for (const ClassEntry& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider_class));
        const std::wstring friendly = std::wstring(row.provider_class) + L" Object";
        const std::wstring clsid_key = std::wstring(L"CLSID\\") + row.clsid;
        EXPECT_EQ(Value(row.versioned_prog_id), friendly);
        EXPECT_EQ(Value(std::wstring(row.versioned_prog_id) + L"\\CLSID"), row.clsid);
        EXPECT_EQ(Value(row.prog_id), friendly);
        EXPECT_EQ(Value(std::wstring(row.prog_id) + L"\\CLSID"), row.clsid);
        EXPECT_EQ(Value(std::wstring(row.prog_id) + L"\\CurVer"), row.versioned_prog_id);
        EXPECT_EQ(Value(clsid_key), friendly);
        EXPECT_EQ(Value(clsid_key, L"AppID"), kModuleId);
        EXPECT_EQ(Value(clsid_key + L"\\ProgID"), row.versioned_prog_id);
        EXPECT_EQ(Value(clsid_key + L"\\VersionIndependentProgID"), row.prog_id);
        // The key must exist but have no default value, which takes both checks: Value alone would
        // also return the marker for an absent key.
        EXPECT_TRUE(KeyExists(clsid_key + L"\\Programmable"));
        EXPECT_EQ(Value(clsid_key + L"\\Programmable"), L"<missing>");
        // The registered path must be that of the very file the library was loaded from.
        EXPECT_EQ(Value(clsid_key + L"\\InprocServer32"), lib_.path);
        EXPECT_EQ(Value(clsid_key + L"\\InprocServer32", L"ThreadingModel"), L"both");
        EXPECT_EQ(Value(clsid_key + L"\\TypeLib"), kModuleId);
    }
    EXPECT_FALSE(KeyExists(L"CLSID\\{3B7148C3-7386-4967-911D-64BE1D41B3D0}\\Stale"));
    // The one versioned ProgID that is not the version-independent one with ".1".
    EXPECT_EQ(Value(L"ZRWmiProc.ZRProcessorElementLocationP.1\\CLSID"),
              L"{BC0C449E-110A-4520-A464-69BE85988568}");
    EXPECT_EQ(Value(std::wstring(L"TypeLib\\") + kModuleId + L"\\1.0"), L"ZRWmiProc 1.0 Type Library");

    ASSERT_EQ(lib_.unregister_server(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    for (const ClassEntry& row : kClasses) {
        EXPECT_FALSE(KeyExists(row.versioned_prog_id));
        EXPECT_FALSE(KeyExists(row.prog_id));
        EXPECT_FALSE(KeyExists(std::wstring(L"CLSID\\") + row.clsid));
    }
    EXPECT_FALSE(KeyExists(std::wstring(L"AppID\\") + kModuleId));
    EXPECT_FALSE(KeyExists(L"AppID\\ZRWmiProc.DLL"));
    EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + kModuleId));
    // The shared parent keys stay, since other components register below them too.
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_TRUE(KeyExists(L"AppID"));
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(lib_.unregister_server(), S_OK);
}

}  // namespace
