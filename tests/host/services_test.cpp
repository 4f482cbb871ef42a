// A namespace's services over static MOF instances: objects by path, enumerations of a class and
// its subclasses, class enumerations, refused operations; and the locator's namespace forms.
#include <gtest/gtest.h>

#include "com/activation.h"
#include "host/services/locator.h"
#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

class ServicesTest : public ServicesFixture {
  protected:
    // The static parts a, b and c are the whole data set: a and b are ZT_Part, c is a
    // ZT_SpecialPart.
    void SetUp() override { Compile(kPartsMof); }
};

TEST_F(ServicesTest, GetObjectByPath) {
    struct Case {
        const wchar_t* path;
        HRESULT status;
        // Null where the call must fail and leave no object.
        const wchar_t* relpath;  // of the object found
    };
    // Class and key names match in any letter case and come back as declared, but key values are
    // case-sensitive: "A" does not find "a". A path through the base class finds c and reports its
    // real class, while ZT_SpecialPart does not find a, which is only a ZT_Part. A known namespace
    // without the class gives WBEM_E_NOT_FOUND; an unknown namespace has a status of its own.
    const Case cases[] = {
        {L"ZT_Part", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_Part"},
        {L"ZT_Part.Name=\"a\"", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_Part.Name=\"a\""},
        {L"zt_part.NAME=\"a\"", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_Part.Name=\"a\""},
        {L"ZT_Part.Name=\"c\"", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_SpecialPart.Name=\"c\""},
        {L"\\\\.\\root\\ZRX:ZT_Part.Name=\"b\"", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_Part.Name=\"b\""},
        {L"//./ROOT/zrx:ZT_Part.Name=\"b\"", zr::com::WbemHr(WBEM_S_NO_ERROR), L"ZT_Part.Name=\"b\""},
        {L"ZT_Part.Name=\"A\"", zr::com::WbemHr(WBEM_E_NOT_FOUND), nullptr},
        {L"ZT_SpecialPart.Name=\"a\"", zr::com::WbemHr(WBEM_E_NOT_FOUND), nullptr},
        {L"ZT_Nope", zr::com::WbemHr(WBEM_E_NOT_FOUND), nullptr},
        {L"ZT_Nope.Name=\"a\"", zr::com::WbemHr(WBEM_E_NOT_FOUND), nullptr},
        {L"root\\wmi:ZT_Part.Name=\"a\"", zr::com::WbemHr(WBEM_E_NOT_FOUND), nullptr},
        {L"root\\Nope:ZT_Part.Name=\"a\"", zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), nullptr},
        {L"ZT_Part.Name=", zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH), nullptr},
        {L"", zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH), nullptr},
        // Only this computer answers: by ".", or by its name in any letter case.
        {L"\\\\otherhost\\root\\ZRX:ZT_Part.Name=\"a\"", zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH),
         nullptr},
        {L"//otherhost/root/ZRX:ZT_Part", zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH), nullptr},
    };
    // Connected to root\ZRX throughout; a path that names a namespace is resolved there instead,
    // as the root\wmi and root\Nope rows show.
    zr::com::ComPtr<IWbemServices> services = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(c.path));
        zr::com::Bstr path(c.path);
        zr::com::ComPtr<IWbemClassObject> object;
        ASSERT_EQ(services->GetObject(path.Get(), 0, nullptr, object.Put(), nullptr), c.status);
        if (c.relpath) {
            EXPECT_EQ(StringProperty(object.Get(), L"__RELPATH"), c.relpath);
        } else {
            // A refused call must leave the out pointer null.
            EXPECT_FALSE(object);
        }
    }
    // Lower-cased so that a server name spelled with capitals is matched only if letter case is
    // ignored. This path is built at run time because the name depends on the machine.
    const std::wstring local = zr::platform::ToLower(LocalServerName());
    zr::com::Bstr by_name(L"\\\\" + local + L"\\root\\ZRX:ZT_Part.Name=\"a\"");
    zr::com::ComPtr<IWbemClassObject> object;
    EXPECT_EQ(services->GetObject(by_name.Get(), 0, nullptr, object.Put(), nullptr), WBEM_S_NO_ERROR);
    zr::com::Bstr remote(L"\\\\otherhost\\root\\ZRX:ZT_Part.Name=\"a\"");
    EXPECT_EQ(services->GetObject(remote.Get(), 0, nullptr, object.Put(), nullptr),
              WBEM_E_INVALID_OBJECT_PATH);
    // Read straight after the refused call, as the message belongs to the latest error. It has to
    // name the computer asked for.
    EXPECT_NE(LastErrorMessage().find("names the computer otherhost"), std::string::npos)
        << LastErrorMessage();
}

TEST_F(ServicesTest, InstanceEnumerationIncludesSubclassesUnlessShallow) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    struct Case {
        const wchar_t* class_name;
        LONG flags;
        std::vector<std::wstring> names;
    };
    // Deep is the default: WBEM_FLAG_DEEP is 0, so WBEM_FLAG_RETURN_IMMEDIATELY, which lacks the
    // shallow bit, also reaches c. The names are compared in order, the base class's own instances
    // first and then the subclass's.
    const Case cases[] = {
        {L"ZT_Part", WBEM_FLAG_DEEP, {L"a", L"b", L"c"}},
        {L"ZT_Part", WBEM_FLAG_SHALLOW, {L"a", L"b"}},
        {L"ZT_Part", WBEM_FLAG_RETURN_IMMEDIATELY, {L"a", L"b", L"c"}},
        {L"ZT_SpecialPart", WBEM_FLAG_DEEP, {L"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zr::platform::WideToUtf8(c.class_name) + " " + std::to_string(c.flags));
        zr::com::Bstr name(c.class_name);
        zr::com::ComPtr<IEnumWbemClassObject> e;
        ASSERT_EQ(services->CreateInstanceEnum(name.Get(), c.flags, nullptr, e.Put()),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        EXPECT_EQ(Strings(Drain(e.Get()), L"Name"), c.names);
    }
    zr::com::Bstr unknown(L"ZT_Nope");
    zr::com::ComPtr<IEnumWbemClassObject> e;
    // An unknown class is refused when the enumerator is requested, not at the first Next, and
    // with WBEM_E_INVALID_CLASS where GetObject answers WBEM_E_NOT_FOUND.
    EXPECT_EQ(services->CreateInstanceEnum(unknown.Get(), 0, nullptr, e.Put()),
              zr::com::WbemHr(WBEM_E_INVALID_CLASS));
}

TEST_F(ServicesTest, ClassEnumeration) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    // Returns the class names an enumeration yields. A null superclass is passed on as a null
    // pointer, which asks for classes from the root of the hierarchy.
    auto classes = [&](const wchar_t* superclass, LONG flags) {
        zr::com::Bstr name(superclass ? superclass : L"");
        zr::com::ComPtr<IEnumWbemClassObject> e;
        // EXPECT, because gtest's fatal assertions work only in functions returning void. A failed
        // call is therefore caught by the test of e below, which gives an empty list.
        EXPECT_EQ(services->CreateClassEnum(superclass ? name.Get() : nullptr, flags, nullptr, e.Put()),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        return e ? Strings(Drain(e.Get()), L"__CLASS") : std::vector<std::wstring>{};
    };
    // Looks for single names because the namespace may hold classes besides the fixture's.
    auto has = [](const std::vector<std::wstring>& names, const wchar_t* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const auto all = classes(nullptr, WBEM_FLAG_DEEP);
    EXPECT_TRUE(has(all, L"ZT_Part") && has(all, L"ZT_SpecialPart"));
    // A system class, told by its two leading underscores, must stay out of the listing.
    EXPECT_FALSE(has(all, L"__Win32Provider"));
    const auto top = classes(nullptr, WBEM_FLAG_SHALLOW);
    // Shallow without a superclass lists only classes that derive from nothing, so ZT_SpecialPart
    // drops out.
    EXPECT_TRUE(has(top, L"ZT_Part"));
    EXPECT_FALSE(has(top, L"ZT_SpecialPart"));
    // The superclass itself is not part of its own enumeration.
    EXPECT_EQ(classes(L"ZT_Part", WBEM_FLAG_DEEP), std::vector<std::wstring>{L"ZT_SpecialPart"});
    zr::com::Bstr unknown(L"ZT_Nope");
    zr::com::ComPtr<IEnumWbemClassObject> e;
    EXPECT_EQ(services->CreateClassEnum(unknown.Get(), 0, nullptr, e.Put()),
              zr::com::WbemHr(WBEM_E_INVALID_CLASS));
}

TEST_F(ServicesTest, OperationsWithoutAProviderAreNotSupported) {
    zr::com::ComPtr<IWbemServices> services = Connect();
    zr::com::Bstr path(L"ZT_Part.Name=\"a\"");
    zr::com::ComPtr<IWbemClassObject> a;
    // A real object and a valid path are obtained first, so the refusals below cannot be blamed on
    // a null or unknown argument.
    ASSERT_EQ(services->GetObject(path.Get(), 0, nullptr, a.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(services->PutInstance(a.Get(), 0, nullptr, nullptr), zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    EXPECT_EQ(services->DeleteInstance(path.Get(), 0, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    // An instance stands in for a class here, and below the path doubles as the method name; the
    // operation is refused whatever it is given.
    EXPECT_EQ(services->PutClass(a.Get(), 0, nullptr, nullptr), zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    EXPECT_EQ(services->ExecMethod(path.Get(), path.Get(), 0, nullptr, nullptr, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
}

TEST(LocatorTest, ConnectServerTakesEveryFormOfANamespace) {
    zr::test::TempRoot root;
    // Must come before CoCreateInstance, which finds the locators through this registration.
    ASSERT_EQ(RegisterLocatorClasses(), S_OK);
    struct Case {
        const wchar_t* text;
        HRESULT status;
        // The namespace in its declared spelling, whatever was typed; null where connecting must
        // fail.
        const wchar_t* ns;
    };
    // Slashes may lean either way and one trailing backslash is dropped, but a doubled one inside
    // the name is refused. A foreign server name such as SOMEHOST is accepted here, unlike in
    // GetObject's paths, where another computer is an error.
    const Case cases[] = {
        {L"root\\ZRX", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\ZRX"},
        {L"ROOT\\zrx", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\ZRX"},
        {L"\\\\.\\root\\ZRX", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\ZRX"},
        {L"//./root/ZRX", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\ZRX"},
        {L"\\\\SOMEHOST\\root\\wmi", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\wmi"},
        {L"root\\wmi\\", zr::com::WbemHr(WBEM_S_NO_ERROR), L"root\\wmi"},
        {L"root\\Nope", zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), nullptr},
        {L"", zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), nullptr},
        {L"\\\\.", zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), nullptr},
        {L"root\\\\ZRX", zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), nullptr},
    };
    // Both locator classes must treat the same forms alike.
    for (const CLSID& clsid : {CLSID_WbemLocator, CLSID_WbemAdministrativeLocator}) {
        zr::com::ComPtr<IWbemLocator> locator;
        ASSERT_EQ(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator), locator.PutVoid()),
            S_OK);
        for (const Case& c : cases) {
            SCOPED_TRACE(zr::platform::WideToUtf8(c.text));
            zr::com::Bstr ns(c.text);
            zr::com::ComPtr<IWbemServices> services;
            ASSERT_EQ(locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                             services.Put()),
                      c.status);
            if (c.ns) {
                // The cast holds because the locator runs in process and returns the host's own
                // Services object. The rows that fail have a null ns and so never get here, where
                // services would be null.
                EXPECT_EQ(static_cast<Services*>(services.Get())->Namespace(), c.ns);
            }
        }
    }
}

// A thread's locator and connection are handed out again only once released: two held at once are
// two objects, each working.
TEST(LocatorTest, ObjectsStillHeldAreNeverHandedOutAgain) {
    zr::test::TempRoot root;
    ASSERT_EQ(RegisterLocatorClasses(), S_OK);
    zr::com::ComPtr<IWbemLocator> first;
    zr::com::ComPtr<IWbemLocator> second;
    // Both pointers stay filled through the loop, so the second creation happens while the first
    // locator is in use.
    for (zr::com::ComPtr<IWbemLocator>* locator : {&first, &second}) {
        ASSERT_EQ(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                   __uuidof(IWbemLocator), locator->PutVoid()),
                  S_OK);
    }
    // Comparing addresses proves something only while both objects are alive; after a release the
    // same address may rightly come back.
    EXPECT_NE(first.Get(), second.Get());
    zr::com::Bstr ns(L"root\\ZRX");
    zr::com::ComPtr<IWbemServices> one;
    zr::com::ComPtr<IWbemServices> two;
    ASSERT_EQ(first->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, one.Put()),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    ASSERT_EQ(second->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, two.Put()),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_NE(one.Get(), two.Get());
    // Each connection is still asked for its namespace, so that taking the second has not
    // disturbed the first.
    EXPECT_EQ(static_cast<Services*>(one.Get())->Namespace(), L"root\\ZRX");
    EXPECT_EQ(static_cast<Services*>(two.Get())->Namespace(), L"root\\ZRX");
    zr::com::ComPtr<IWbemServices> wrong;
    // The class exists but the interface asked for is not one of the locator's. COM requires the
    // out pointer to be null after such a failure, which the last check covers.
    EXPECT_EQ(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                               __uuidof(IWbemServices), wrong.PutVoid()),
              E_NOINTERFACE);
    EXPECT_EQ(wrong.Get(), nullptr);
}

}  // namespace
}  // namespace zr::host::test
