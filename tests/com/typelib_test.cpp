/*
 * Tests loading, querying, registering and removing a type library whose description is plain text
 * in a module's TYPELIB resource. The fixture registers two in-memory modules, one well formed and
 * one with a broken library line, and LoadTypeLib finds them by file name. The tests then read the
 * library through ITypeLib and ITypeInfo, or register it and look at the keys under
 * HKEY_CLASSES_ROOT. Registration needs a loaded library, and removal succeeds only for a version
 * that has a key.
 */
#include "com/typelib.h"

#include <gtest/gtest.h>

#include <string>

#include "com/com_ptr.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "tests/support/temp_root.h"

namespace {

using zr::com::Bstr;
using zr::com::ComPtr;

// The bar splits a name from its help text, and the locale is hexadecimal: 409 is read back as
// 0x409. The first line ends in CR LF and the others in LF, so both endings must be accepted.
constexpr char kTypeLibText[] =
    "library {A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A} 1.0 409 ZRWmiProc|ZRWmiProc 1.0 Type Library\r\n"
    "coclass {FD3FF2EA-99D3-45D6-8A42-E154A13CFFBA} CZRProcessorCollectionProv|ZRProcessorCollectionProv "
    "Class\n"
    "coclass {A4BEED6F-9B3C-4f12-9A04-5F2237EAD7C7} CZRProcessorProv|ZRProcessorProv Class\n";
// The library id lacks its last group of digits, which must make the load fail.
constexpr char kBrokenText[] = "library {A1D5BA5A-2DBD-404B-8F9A} 1.0 409 X|Y\n";

// The size leaves out the terminating NUL that sizeof counts, so it is not handed over as part of
// the text.
const ZrResourceEntry kEntries[] = {
    {0, L"TYPELIB", 1, nullptr, 1033, reinterpret_cast<const std::uint8_t*>(kTypeLibText),
     sizeof kTypeLibText - 1},
};
const ZrModuleResources kResources{kEntries, 1};
const ZrResourceEntry kBrokenEntries[] = {
    {0, L"TYPELIB", 1, nullptr, 1033, reinterpret_cast<const std::uint8_t*>(kBrokenText),
     sizeof kBrokenText - 1},
};
const ZrModuleResources kBrokenResources{kBrokenEntries, 1};

std::wstring DefaultValue(const std::wstring& key) {
    std::wstring value;
    // The marker tells a value that cannot be read from one that is present but empty.
    if (zr::platform::RegGetString(HKEY_CLASSES_ROOT, key, L"", &value) != ERROR_SUCCESS) return L"<missing>";
    return value;
}

bool KeyExists(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

class TypeLibTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::platform::RegisterStaticModule(L"zr_typelib_test.dll", &kResources);
        zr::platform::RegisterStaticModule(L"zr_typelib_broken.dll", &kBrokenResources);
    }
    zr::test::TempRoot root_;
};

TEST_F(TypeLibTest, LoadsLibraryAndCoclassesOfTheModuleByFileName) {
    ComPtr<ITypeLib> lib;
    // The module was registered without a directory, so only the last part of this path can match.
    // Backslashes separate here, slashes in the other tests.
    ASSERT_EQ(LoadTypeLib(L"C:\\Program Files\\ZR\\zr_typelib_test.dll", lib.Put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(zr::com::GuidToString(attr->guid), L"{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}");
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->lcid, 0x409u);
    lib->ReleaseTLibAttr(attr);
    Bstr name, help;
    // Index -1 asks for the library's own name and help text rather than those of one of its
    // types.
    ASSERT_EQ(lib->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Str(), L"ZRWmiProc");
    EXPECT_EQ(help.Str(), L"ZRWmiProc 1.0 Type Library");
    ASSERT_EQ(lib->GetTypeInfoCount(), 2u);

    ComPtr<ITypeInfo> info;
    // The letter case differs from the resource text on purpose: ids are compared by value, and
    // GuidToString gives capitals whatever the input.
    ASSERT_EQ(lib->GetTypeInfoOfGuid(zr::com::GuidFromString(L"{a4beed6f-9b3c-4F12-9a04-5f2237ead7c7}"),
                                     info.Put()),
              S_OK);
    ASSERT_EQ(info->GetDocumentation(-1, name.Put(), help.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Str(), L"CZRProcessorProv");
    EXPECT_EQ(help.Str(), L"ZRProcessorProv Class");
    TYPEATTR* type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(zr::com::GuidToString(type->guid), L"{A4BEED6F-9B3C-4F12-9A04-5F2237EAD7C7}");
    EXPECT_EQ(type->typekind, TKIND_COCLASS);
    info->ReleaseTypeAttr(type);
    // The two classes have indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(lib->GetTypeInfo(2, info.Put()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetTypeInfoOfGuid(GUID_NULL, info.Put()), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, ModuleNotLoadedOrTextBrokenCannotLoad) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLib(L"/opt/zr/not_loaded.dll", lib.Put()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(LoadTypeLib(L"/opt/zr/zr_typelib_broken.dll", lib.Put()), TYPE_E_CANTLOADLIBRARY);
    EXPECT_FALSE(lib);
}

TEST_F(TypeLibTest, RegistrationWritesTheTypeLibKeysAndRemovalTakesThemAway) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(L"zr_typelib_test.dll", lib.Put()), S_OK);
    std::wstring path = L"/opt/zr/lib/zr_typelib_test.dll";
    // With no help directory given, HELPDIR becomes the directory part of the path, /opt/zr/lib.
    ASSERT_EQ(RegisterTypeLib(lib.Get(), path.data(), nullptr), S_OK);
    const std::wstring base = L"TypeLib\\{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}";
    EXPECT_EQ(DefaultValue(base + L"\\1.0"), L"ZRWmiProc 1.0 Type Library");
    EXPECT_EQ(DefaultValue(base + L"\\1.0\\FLAGS"), L"0");
    EXPECT_EQ(DefaultValue(base + L"\\1.0\\HELPDIR"), L"/opt/zr/lib");
    EXPECT_EQ(DefaultValue(base + L"\\1.0\\409\\linux64"), path);

    // Another version of the same library keeps the library's key.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (base + L"\\2.0").c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    // The id is copied out because attr must not be used after ReleaseTLibAttr.
    const GUID libid = attr->guid;
    lib->ReleaseTLibAttr(attr);
    ASSERT_EQ(UnRegisterTypeLib(libid, 1, 0, 0x409, SYS_WIN64), S_OK);
    EXPECT_FALSE(KeyExists(base + L"\\1.0"));
    EXPECT_TRUE(KeyExists(base));
    EXPECT_EQ(UnRegisterTypeLib(libid, 1, 0, 0x409, SYS_WIN64), TYPE_E_LIBNOTREGISTERED);
    // Version 2.0 is only an empty key, yet it counts as registered. With the last version gone
    // the library's key goes too, while the shared TypeLib parent stays.
    ASSERT_EQ(UnRegisterTypeLib(libid, 2, 0, 0x409, SYS_WIN64), S_OK);
    EXPECT_FALSE(KeyExists(base));
    EXPECT_TRUE(KeyExists(L"TypeLib"));
}

}  // namespace
