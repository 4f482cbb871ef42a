// Every fill table against the class definitions of the schema: with every SetMask bit set, each
// row names a property of its class and puts a value of a form the property takes.
#include <gtest/gtest.h>

#include "classes/class_catalog.h"
#include "com/activation.h"
#include "com/com_ptr.h"
#include "host/services/wmi_host.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "tests/classes/fixture_inventory.h"
#include "tests/support/temp_root.h"

namespace zr::classes {
namespace {

// Starts the WMI host in the test process, compiles the bundled schema into it and connects to the
// namespace through COM. The walk of each class then runs over the fixture records, and each item
// it yields is filled into an instance spawned from the class definition, so a row that does not
// fit shows up as a failed FillInstance. The order is fixed: host, schema, connection, and only
// then the definitions.
class FixedComputerName final : public zr::platform::ComputerNameSource {
  public:
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"host.example";
        return true;
    }
};

TEST(FillSchema, EveryRowOfEveryClassFitsItsClassDefinition) {
    zr::test::TempRoot root;
    FixedComputerName name;
    zr::platform::ScopedComputerNameOverride name_override(&name);
    zr::host::HostOptions options;
    options.first_use_setup = false;
    std::string error;
    ASSERT_TRUE(zr::host::StartHost(options, &error)) << error;
    // The definitions fetched by GetObject below come from this schema, so a compile error ends
    // the test here with its message.
    ASSERT_EQ(zr::host::CompileMofFile(zr::host::BundledSchemaPath() + "/zrx.mof", &error), S_OK) << error;

    zr::com::ComPtr<IWbemLocator> locator;
    ASSERT_EQ(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                               locator.PutVoid()),
              S_OK);
    zr::com::ComPtr<IWbemServices> services;
    zr::com::Bstr ns(L"root\\ZRX");
    ASSERT_EQ(
        locator->ConnectServer(ns.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put()),
        S_OK);

    zr::test::FakeInventory inventory;
    zr::test::FakeCollectionList collections;
    zr::test::FillFixture(&inventory, &collections);
    const zr::provider::ProviderEnvironment env{&inventory, &collections};
    for (const zr::provider::ClassTraits* traits : AllClasses()) {
        SCOPED_TRACE(testing::Message() << zr::platform::WideToUtf8(traits->class_name));
        zr::com::ComPtr<IWbemClassObject> definition;
        zr::com::Bstr class_name(traits->class_name);
        ASSERT_EQ(services->GetObject(class_name.Get(), 0, nullptr, definition.Put(), nullptr), S_OK);
        // Stays null for a class that reads only the environment. Declared outside the branch
        // because the walk receives it as a raw pointer and needs it alive.
        std::unique_ptr<zr::provider::IGenerationSource> own_list;
        if (traits->make_own_list != nullptr) {
            own_list = traits->make_own_list();
            (void)own_list->Refresh();
        }
        // A full path with host, namespace and quoted keys, for walks that refer to the computer
        // system; no check here compares its value.
        const std::wstring system_path =
            L"\\\\HOST\\root\\ZRX:ZR_WinComputerSystem.CreationClassName=\"x\",Name=\"y\"";
        zr::provider::RecordWalk walk;
        traits->enum_walk.fn(zr::provider::WalkContext{env, own_list.get(), system_path}, &walk);
        // A walk without items would let the class pass with none of its rows tried.
        ASSERT_FALSE(walk.empty());
        for (const auto& group : walk) {
            for (const auto& item : group) {
                zr::com::ComPtr<IWbemClassObject> instance;
                ASSERT_EQ(definition->SpawnInstance(0, instance.Put()), S_OK);
                // EXPECT and not ASSERT, so one misfitting row does not hide those of later items
                // and classes.
                EXPECT_EQ(zr::provider::FillInstance(*traits, instance.Get(), item), S_OK);
            }
        }
    }
    zr::host::StopHost();
}

}  // namespace
}  // namespace zr::classes
