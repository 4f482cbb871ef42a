// The fake provider library registered in a fresh machine root, and the dynamic class it serves.
#pragma once

#include "host/services/provider_activation.h"
#include "platform/registry.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {

// The __Win32Provider instance in kThingMof repeats this CLSID as text. The two must stay equal,
// or the key registered from this constant is not the one the MOF names.
inline constexpr wchar_t kFakeProviderClsid[] = L"{5F1A7C20-3B7E-4C55-9A11-2E4D6B708192}";

inline constexpr char kThingMof[] = R"(#pragma namespace("\\\\.\\root\\ZRX")
[Dynamic, Provider("ZTFakeProv")]
class ZT_Thing {
    [Key] string Name;
    uint32 Serial;
    uint32 Inits;
    uint32 Requests;
    boolean InitOk;
};
instance of __Win32Provider { Name = "ZTFakeProv"; CLSID = "{5F1A7C20-3B7E-4C55-9A11-2E4D6B708192}"; };
)";

class ActivationFixture : public ServicesFixture {
  protected:
    void SetUp() override {
        Compile(kThingMof);
        RegisterFakeProvider();
    }
    // The cache is reached through a shared Instance(), so it outlives the fixture. Emptying it
    // keeps one test's provider, with its Inits and Requests counts, out of the next test.
    void TearDown() override { ProviderCache::Instance().ReleaseAll(); }

    static void RegisterFakeProvider() {
        const std::wstring key = std::wstring(L"CLSID\\") + kFakeProviderClsid + L"\\InprocServer32";
        HKEY handle = nullptr;
        // ASSERT_EQ returns from this function only, which is why it returns void. SetUp calls it
        // last and so has no later step that would run on a failed registration.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        const std::wstring library =
            zr::platform::Utf8ToWide(zr::test::BuildBinPath("libzr_fake_provider.so"));
        // A null value name sets the key's default value. The size is in bytes and includes the
        // terminator: 10 characters need 11 times sizeof(wchar_t).
        ASSERT_EQ(RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(library.c_str()),
                                 static_cast<DWORD>((library.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(handle);
    }
};

// Gives -1 when Get fails and also when the value is not a VT_I4, null included, so callers read
// -1 as no value.
inline LONG IntProperty(IWbemClassObject* object, const wchar_t* name) {
    zr::com::Variant v;
    if (FAILED(object->Get(name, 0, v.Ptr(), nullptr, nullptr)) || v->vt != VT_I4) return -1;
    return v->lVal;
}

// An empty list can mean a failure or no instances; only status tells them apart.
inline ObjectList EnumerateThings(IWbemServices* services, HRESULT* status) {
    zr::com::Bstr name(L"ZT_Thing");
    zr::com::ComPtr<IEnumWbemClassObject> e;
    *status = services->CreateInstanceEnum(name.Get(), 0, nullptr, e.Put());
    if (FAILED(*status)) return {};
    return Drain(e.Get());
}

}  // namespace zr::host::test
