// The host's own computer system instance: served while the repository has none, fetched by its
// path, and replaced by static instances once a MOF provides them.
#include <gtest/gtest.h>

#include "tests/host/services_fixture.h"

namespace zr::host::test {
namespace {

// Inside the raw string the doubled backslashes reach the MOF compiler as written, and its own
// escape rules halve them, giving \\.\root\ZRX. CreationClassName and Name are both keys, so an
// instance path has to give both.
constexpr char kSystemClassMof[] = R"(#pragma namespace("\\\\.\\root\\ZRX")
class ZR_WinComputerSystem { [Key] string CreationClassName; [Key] string Name; string Caption; };
)";

class ComputerSystemSourceTest : public ServicesFixture {
  protected:
    void SetUp() override { Compile(kSystemClassMof); }
    ObjectList Enumerate() {
        zr::com::ComPtr<IEnumWbemClassObject> e;
        zr::com::Bstr name(L"ZR_WinComputerSystem");
        EXPECT_EQ(Connect()->CreateInstanceEnum(name.Get(), 0, nullptr, e.Put()),
                  zr::com::WbemHr(WBEM_S_NO_ERROR));
        // A failed call is reported by the EXPECT above and then yields an empty list, so callers
        // must check the size before indexing.
        return e ? Drain(e.Get()) : ObjectList{};
    }
};

TEST_F(ComputerSystemSourceTest, OneInstanceNamedAfterTheComputerAndFoundByItsPath) {
    const ObjectList systems = Enumerate();
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(StringProperty(systems[0].Get(), L"CreationClassName"), L"ZR_WinComputerSystem");
    const std::wstring name = StringProperty(systems[0].Get(), L"Name");
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(IsNullProperty(systems[0].Get(), L"Caption"));

    zr::com::ComPtr<IWbemClassObject> found;
    zr::com::Bstr path(StringProperty(systems[0].Get(), L"__PATH"));
    ASSERT_EQ(Connect()->GetObject(path.Get(), 0, nullptr, found.Put(), nullptr),
              zr::com::WbemHr(WBEM_S_NO_ERROR));
    EXPECT_EQ(StringProperty(found.Get(), L"Name"), name);
    // Same class and both keys, with only Name wrong: for a host called PC1 this asks for PC1x.
    // The lookup must compare the key value rather than answer every path of the class.
    zr::com::Bstr other(L"ZR_WinComputerSystem.CreationClassName=\"ZR_WinComputerSystem\",Name=\"" + name +
                        L"x\"");
    EXPECT_EQ(Connect()->GetObject(other.Get(), 0, nullptr, found.Put(), nullptr),
              zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST_F(ComputerSystemSourceTest, StaticInstancesTakeItsPlace) {
    Compile(R"(#pragma namespace("\\\\.\\root\\ZRX")
instance of ZR_WinComputerSystem { CreationClassName = "ZR_WinComputerSystem"; Name = "static-host"; };
)");
    // Comparing the whole list also proves that the host's own instance is gone, not merely joined
    // by the static one.
    EXPECT_EQ(Strings(Enumerate(), L"Name"), std::vector<std::wstring>{L"static-host"});
}

}  // namespace
}  // namespace zr::host::test
