// Dynamic providers activated as WMI activates them: through the __Win32Provider registration's
// CLSID and the registry, initialised once, and kept for later requests.
#include <gtest/gtest.h>

#include "com/activation.h"
#include "tests/host/activation_fixture.h"

namespace zr::host::test {
namespace {

using ActivationTest = ActivationFixture;

// The provider reports its own counters as properties, so the test can see from outside that a
// single object answered: Serial stays the same, Inits stays 1 and Requests grows by one per call.
TEST_F(ActivationTest, OneProviderObjectInitialisedOnceServesEveryRequest) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    LONG serial = -1;
    // The loop variable is also the expected counter: the first enumeration must report Requests
    // 1, the second 2.
    for (LONG request = 1; request <= 2; ++request) {
        SCOPED_TRACE(request);
        HRESULT hr = E_FAIL;
        ObjectList things = EnumerateThings(services.Get(), &hr);
        ASSERT_EQ(hr, zr::com::WbemHr(WBEM_S_NO_ERROR)) << LastErrorMessage();
        ASSERT_EQ(Strings(things, L"Name"), (std::vector<std::wstring>{L"a", L"b"}));
        // The -1 means no serial has been seen. The first pass stores the serial and the second is
        // compared with it.
        if (serial < 0) serial = IntProperty(things[0].Get(), L"Serial");
        EXPECT_EQ(IntProperty(things[0].Get(), L"Serial"), serial);
        EXPECT_EQ(IntProperty(things[0].Get(), L"Inits"), 1);
        EXPECT_EQ(IntProperty(things[0].Get(), L"Requests"), request);
        // InitOk is a boolean, which IntProperty would turn into -1, so it is read through a
        // Variant of its own.
        zr::com::Variant ok;
        ASSERT_EQ(things[0]->Get(L"InitOk", 0, ok.Ptr(), nullptr, nullptr), zr::com::WbemHr(WBEM_S_NO_ERROR));
        EXPECT_EQ(ok->boolVal, VARIANT_TRUE);
    }
    zr::com::ComPtr<IWbemClassObject> b;
    zr::com::Bstr path(L"ZT_Thing.Name=\"b\"");
    // Fetching one object by path goes to the same provider object and counts as its third
    // request, after the two enumerations.
    ASSERT_EQ(services->GetObject(path.Get(), 0, nullptr, b.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(StringProperty(b.Get(), L"Name"), L"b");
    EXPECT_EQ(IntProperty(b.Get(), L"Serial"), serial);
    EXPECT_EQ(IntProperty(b.Get(), L"Requests"), 3);
}

TEST_F(ActivationTest, ReleasedProvidersAreActivatedAfresh) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    HRESULT hr = E_FAIL;
    // Two requests come first, so a provider that survived the release would report Requests 3
    // below instead of 1.
    EnumerateThings(services.Get(), &hr);
    EnumerateThings(services.Get(), &hr);
    // The cached references have to go before CoFreeUnusedLibraries, since a library with live
    // objects is not unloaded.
    ProviderCache::Instance().ReleaseAll();
    CoFreeUnusedLibraries();
    ObjectList things = EnumerateThings(services.Get(), &hr);
    ASSERT_EQ(hr, zr::com::WbemHr(WBEM_S_NO_ERROR)) << LastErrorMessage();
    ASSERT_FALSE(things.empty());
    EXPECT_EQ(IntProperty(things[0].Get(), L"Inits"), 1);
    EXPECT_EQ(IntProperty(things[0].Get(), L"Requests"), 1);
}

// The condition has to be applied by the host: of the provider's two things, a and b, only b may
// remain.
TEST_F(ActivationTest, HostFiltersAQueryTheProviderRefuses) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    ObjectList things;
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT Name FROM ZT_Thing WHERE Name = \"b\"", &things),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(Strings(things, L"Name"), (std::vector<std::wstring>{L"b"}));
    // Only Name was selected, so Serial reads as null although the class has it.
    EXPECT_TRUE(IsNullProperty(things[0].Get(), L"Serial"));
    // Through a host thread, as ExecuteQuery asks for it.
    ASSERT_EQ(RunQuery(services.Get(), L"SELECT * FROM ZT_Thing WHERE Requests > 0", &things,
                       WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    // Requests is at least 1 in a served object, so the filter keeps both things.
    EXPECT_EQ(things.size(), 2u);
}

TEST_F(ActivationTest, ProviderStatusesComeBack) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    zr::com::ComPtr<IWbemClassObject> object;
    // No thing has the key z, and the provider's own not-found status must reach the caller
    // unchanged.
    zr::com::Bstr missing(L"ZT_Thing.Name=\"z\"");
    EXPECT_EQ(services->GetObject(missing.Get(), 0, nullptr, object.Put(), nullptr),
              zr::com::WbemHr(WBEM_E_NOT_FOUND));
    zr::com::Bstr a(L"ZT_Thing.Name=\"a\"");
    // A real instance is fetched first, so that PutInstance is refused for the missing capability
    // and not for its argument.
    ASSERT_EQ(services->GetObject(a.Get(), 0, nullptr, object.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(services->PutInstance(object.Get(), 0, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE));
    EXPECT_EQ(services->DeleteInstance(a.Get(), 0, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE));
}

// Two ways for a registration to be incomplete, each with its own status and an error message.
TEST_F(ActivationTest, MissingRegistrationsFailToLoadWithAReason) {
    Compile(R"(#pragma namespace("\\\\.\\root\\ZRX")
[Dynamic, Provider("ZTUnregistered")] class ZT_Orphan { [Key] string Name; };
instance of __Win32Provider { Name = "ZTUnregistered"; CLSID = "{00000000-1111-2222-3333-444444444444}"; };
[Dynamic, Provider("ZTNobody")] class ZT_Stray { [Key] string Name; };
)");
    zr::com::ComPtr<IWbemServices> services = Connect();
    struct Case {
        const wchar_t* class_name;
        HRESULT status;
    };
    // ZT_Orphan's provider has a __Win32Provider instance, but its CLSID is not in the registry:
    // load failure. ZT_Stray names a provider with no such instance at all: provider not found.
    for (const Case& c : {Case{L"ZT_Orphan", zr::com::WbemHr(WBEM_E_PROVIDER_LOAD_FAILURE)},
                          Case{L"ZT_Stray", zr::com::WbemHr(WBEM_E_PROVIDER_NOT_FOUND)}}) {
        SCOPED_TRACE(zr::platform::WideToUtf8(c.class_name));
        zr::com::Bstr name(c.class_name);
        zr::com::ComPtr<IEnumWbemClassObject> e;
        EXPECT_EQ(services->CreateInstanceEnum(name.Get(), 0, nullptr, e.Put()), c.status);
        EXPECT_FALSE(LastErrorMessage().empty());
    }
}

}  // namespace
}  // namespace zr::host::test
