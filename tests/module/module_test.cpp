// The provider library as a host meets it: loaded from its file, asked through its exports.
#include <gtest/gtest.h>

#include <string>

#include "com/activation.h"
#include "com/com_ptr.h"
#include "com/typelib.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/module/loaded_library.h"
#include "tests/support/temp_root.h"
#include "wmi/wbem_interfaces.h"

namespace {

constexpr const wchar_t* kModuleId = L"{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}";

struct ClassRow {
    const wchar_t* provider;
    const wchar_t* clsid;
    const wchar_t* prog_id;
    const wchar_t* versioned;
    const wchar_t* help;
};

// The class table as the registry shows it.
const ClassRow kClasses[] = {
    {L"CZRProcessorCollectionProv", L"{FD3FF2EA-99D3-45D6-8A42-E154A13CFFBA}", L"ZRWmiProc.ZRProcChipColl",
     L"ZRWmiProc.ZRProcChipColl.1", L"ZRProcessorCollectionProv Class"},
    {L"CZRPhysicalMemberOfProcessorCollectionProv", L"{CB6A2955-847C-4C87-8C6C-10A304CF58FB}",
     L"ZRWmiProc.ZRPhysMemOfProcColl", L"ZRWmiProc.ZRPhysMemOfProcColl.1",
     L"ZRPhysicalMemberOfProcessorCollectionProv Class"},
    {L"CZRProcessorGroupHostedCollectionProv", L"{74445371-67C2-4853-B427-AF680CBC66BD}",
     L"ZRWmiProc.ZRProcGrpHostedColl", L"ZRWmiProc.ZRProcGrpHostedColl.1",
     L"ZRProcessorGroupHostedCollectionProv Class"},
    {L"CZRProcessorProv", L"{A4BEED6F-9B3C-4f12-9A04-5F2237EAD7C7}", L"ZRWmiProc.ZRProcessor",
     L"ZRWmiProc.ZRProcessor.1", L"ZRProcessorProv Class"},
    {L"CZRProcessorCacheMemoryProv", L"{3BCD2A00-1C57-4A3A-9D0D-714D133A0F16}",
     L"ZRWmiProc.ZRProcessorCacheMemory", L"ZRWmiProc.ZRProcessorCacheMemory.1",
     L"ZRProcessorCacheMemoryProv Class"},
    {L"CZRAssociatedProcessorCacheMemoryProv", L"{5537D49C-7E95-4643-B68A-7DB5AAE37D3F}",
     L"ZRWmiProc.ZRAssocProcCacheMemory", L"ZRWmiProc.ZRAssocProcCacheMemory.1",
     L"ZRAssocProcCacheMemoryProv Class"},
    {L"CZRSystemProcessorProv", L"{9A23AAAF-BDA2-4880-B030-1C24D83226F4}", L"ZRWmiProc.ZRSystemProcessor",
     L"ZRWmiProc.ZRSystemProcessor.1", L"ZRSystemProcessorProv Class"},
    {L"CZRSystemPhysicalProcessorProv", L"{0F965EF1-4BD8-4d7f-A4BA-A6F2C1B6E8F6}",
     L"ZRWmiProc.ZRSystemPhysicalProcessor", L"ZRWmiProc.ZRSystemPhysicalProcessor.1",
     L"ZRSystemPhysicalProcessorProv Class"},
    {L"CZRProcessorChipProv", L"{3B7148C3-7386-4967-911D-64BE1D41B3D0}", L"ZRWmiProc.ZRProcessorChip",
     L"ZRWmiProc.ZRProcessorChip.1", L"ZRProcessorChipProv Class"},
    {L"CZRRealizesProcessorProv", L"{5B8A35D7-C1B1-4D82-BFCC-0C059DA9B51D}", L"ZRWmiProc.ZRRealizesProc",
     L"ZRWmiProc.ZRRealizesProc.1", L"ZRRealizesProcessorProv Class"},
    {L"CZRProcessorLocationProv", L"{A8EFE749-ACAB-4566-89F6-5754F80FCBE8}",
     L"ZRWmiProc.ZRProcessorLocationProv", L"ZRWmiProc.ZRProcessorLocationProv.1",
     L"ZRProcessorLocationProv Class"},
    {L"CZRProcessorElementLocationProv", L"{BC0C449E-110A-4520-A464-69BE85988568}",
     L"ZRWmiProc.ZRProcessorElementLocationProv", L"ZRWmiProc.ZRProcessorElementLocationP.1",
     L"ZRProcessorElementLocationProv Class"},
    {L"CZRProcessorCoreProv", L"{FB95735B-6F93-46b9-B96C-7FAE2AC88EFF}", L"ZRWmiProc.ZRProcessorCore",
     L"ZRWmiProc.ZRProcessorCore.1", L"ZRProcessorCoreProv Class"},
    {L"CZRHardwareThreadProv", L"{61A12496-AE09-4f73-A745-5A1A540EEA26}", L"ZRWmiProc.ZRHardwareThread",
     L"ZRWmiProc.ZRHardwareThread.1", L"ZRHardwareThreadProv Class"},
    {L"CZRProcessorCapabilitiesProv", L"{08CD7571-3585-4508-83D4-679A13A2BC73}",
     L"ZRWmiProc.ZRProcessorCapabilities", L"ZRWmiProc.ZRProcessorCapabilities.1",
     L"ZRProcessorCapabilitiesProv Class"},
    {L"CZRProcessorCoreComponentProv", L"{B03324B9-9011-4bba-917D-887669AF227E}",
     L"ZRWmiProc.ZRProcessorCoreComponent", L"ZRWmiProc.ZRProcessorCoreComponent.1",
     L"ZRProcessorCoreComponentProv Class"},
    {L"CZRHWThreadComponentProv", L"{2F650814-E077-4fc8-97D6-9E4C91402D66}", L"ZRWmiProc.ZRHWThreadComponent",
     L"ZRWmiProc.ZRHWThreadComponent.1", L"ZRHWThreadComponentProv Class"},
    {L"CZRProcessorElementCapabilitiesProv", L"{A1C65ED8-9419-470a-93EC-7B99A9E2BD6C}",
     L"ZRWmiProc.ZRProcElementCapabilities", L"ZRWmiProc.ZRProcElementCapabilities.1",
     L"ZRProcElementCapabilitiesProv Class"},
};

CLSID ClsidOf(const ClassRow& row) {
    CLSID clsid{};
    EXPECT_TRUE(zr::com::ParseGuid(row.clsid, &clsid));
    return clsid;
}

class ModuleTest : public ::testing::Test {
  protected:
    zr::test::TempRoot root_;
    zr::test::LoadedLibrary& lib_ = zr::test::LoadedLibrary::Get();

    zr::com::ComPtr<IClassFactory> ClassObject(const ClassRow& row) {
        zr::com::ComPtr<IClassFactory> factory;
        EXPECT_EQ(lib_.get_class_object(ClsidOf(row), IID_IClassFactory, factory.PutVoid()), S_OK);
        return factory;
    }
};

TEST_F(ModuleTest, EveryClassOfTheTableHasOneClassObject) {
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider));
        auto first = ClassObject(row);
        auto second = ClassObject(row);
        ASSERT_TRUE(first);
        EXPECT_EQ(first.Get(), second.Get());
    }
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(lib_.get_class_object(CLSID_WbemDefPath, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNoObjectClassObjectOrServerLockIsHeld) {
    ASSERT_EQ(lib_.can_unload_now(), S_OK);
    auto factory = ClassObject(kClasses[8]);
    EXPECT_EQ(lib_.can_unload_now(), S_FALSE);

    zr::com::ComPtr<IWbemServices> provider;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWbemServices, provider.PutVoid()), S_OK);
    factory.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_FALSE);
    provider.Reset();
    EXPECT_EQ(lib_.can_unload_now(), S_OK);

    factory = ClassObject(kClasses[8]);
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
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
    void* object = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IWbemServices, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    zr::com::ComPtr<IUnknown> inner;
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, inner.PutVoid()), S_OK);
}

TEST_F(ModuleTest, ClassInfoIsTheCoclassOfTheTypeLibrary) {
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider));
        zr::com::ComPtr<IProvideClassInfo> info;
        ASSERT_EQ(ClassObject(row)->CreateInstance(nullptr, IProvideClassInfo::kIid, info.PutVoid()), S_OK);
        zr::com::ComPtr<ITypeInfo> type;
        ASSERT_EQ(info->GetClassInfo(type.Put()), S_OK);
        zr::com::Bstr name;
        zr::com::Bstr help;
        ASSERT_EQ(type->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr), S_OK);
        EXPECT_EQ(name.Str(), row.provider);
        EXPECT_EQ(help.Str(), row.help);
        GUID guid{};
        ASSERT_EQ(type->GetGuid(&guid), S_OK);
        EXPECT_EQ(guid, ClsidOf(row));
    }
}

std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
    std::wstring value = L"<missing>";
    (void)zr::platform::RegGetString(HKEY_CLASSES_ROOT, key, name, &value);
    return value;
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
    SetThreadLocale(0x407);

    ASSERT_EQ(lib_.register_server(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    EXPECT_EQ(Value(std::wstring(L"AppID\\") + kModuleId), L"ZRWmiProc");
    EXPECT_EQ(Value(L"AppID\\ZRWmiProc.DLL", L"AppID"), kModuleId);
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(row.provider));
        const std::wstring friendly = std::wstring(row.provider) + L" Object";
        const std::wstring clsid_key = std::wstring(L"CLSID\\") + row.clsid;
        EXPECT_EQ(Value(row.versioned), friendly);
        EXPECT_EQ(Value(std::wstring(row.versioned) + L"\\CLSID"), row.clsid);
        EXPECT_EQ(Value(row.prog_id), friendly);
        EXPECT_EQ(Value(std::wstring(row.prog_id) + L"\\CLSID"), row.clsid);
        EXPECT_EQ(Value(std::wstring(row.prog_id) + L"\\CurVer"), row.versioned);
        EXPECT_EQ(Value(clsid_key), friendly);
        EXPECT_EQ(Value(clsid_key, L"AppID"), kModuleId);
        EXPECT_EQ(Value(clsid_key + L"\\ProgID"), row.versioned);
        EXPECT_EQ(Value(clsid_key + L"\\VersionIndependentProgID"), row.prog_id);
        EXPECT_TRUE(KeyExists(clsid_key + L"\\Programmable"));
        EXPECT_EQ(Value(clsid_key + L"\\Programmable"), L"<missing>");
        EXPECT_EQ(Value(clsid_key + L"\\InprocServer32"), lib_.path);
        EXPECT_EQ(Value(clsid_key + L"\\InprocServer32", L"ThreadingModel"), L"both");
        EXPECT_EQ(Value(clsid_key + L"\\TypeLib"), kModuleId);
    }
    EXPECT_FALSE(KeyExists(L"CLSID\\{3B7148C3-7386-4967-911D-64BE1D41B3D0}\\Stale"));
    EXPECT_EQ(Value(std::wstring(L"TypeLib\\") + kModuleId + L"\\1.0"), L"ZRWmiProc 1.0 Type Library");

    ASSERT_EQ(lib_.unregister_server(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x407u);
    for (const ClassRow& row : kClasses) {
        EXPECT_FALSE(KeyExists(row.versioned));
        EXPECT_FALSE(KeyExists(row.prog_id));
        EXPECT_FALSE(KeyExists(std::wstring(L"CLSID\\") + row.clsid));
    }
    EXPECT_FALSE(KeyExists(std::wstring(L"AppID\\") + kModuleId));
    EXPECT_FALSE(KeyExists(L"AppID\\ZRWmiProc.DLL"));
    EXPECT_FALSE(KeyExists(std::wstring(L"TypeLib\\") + kModuleId));
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_TRUE(KeyExists(L"AppID"));
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(lib_.unregister_server(), S_OK);
}

}  // namespace
