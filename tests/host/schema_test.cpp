// The bundled schema compiles and describes every class as the provider and its siblings use it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "host/repository/repository.h"
#include "tests/host/class_object_fixtures.h"

namespace zr::host {
namespace {

// ZR_SOURCE_DIR wins when it is set. Otherwise the path is derived from __FILE__ by dropping the
// file name and two folders: /src/tests/host/schema_test.cpp becomes /src/tests/host, /src/tests
// and /src, giving /src/schema. Moving this source to another depth changes the number of
// parent_path() steps needed.
std::string SchemaFolder() {
    const char* source = std::getenv("ZR_SOURCE_DIR");
    if (source != nullptr) return std::string(source) + "/schema";
    return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "schema").string();
}

// Compiles the whole schema folder into a repository of its own before each test. gtest builds a
// new fixture object per test, so nothing one test does to repository_ reaches another.
class Schema : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // A fatal failure in SetUp makes gtest skip the test body, so the lookups in the tests run
        // only against a schema that compiled. The compiler's message is printed with the failure.
        ASSERT_EQ(repository_.CompileMofPath(SchemaFolder(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR))
            << error;
    }
    Repository repository_;
};

// What one class must declare and how its provider must be registered, one row per dynamic class.
struct ClassRow {
    const wchar_t* name;
    // In any order: the test sorts both sides before it compares them.
    std::vector<std::wstring> keys;
    const wchar_t* provider;
    // Compared as text, letter case included, so a row must keep the mixed case of its GUID, such
    // as 4f12 beside 4A3A.
    const wchar_t* clsid;
    // When true, the keys listed in the row must also be declared as references.
    bool association;
};

// Holds 18 rows, eight plain classes and then ten associations. The test states the number 18
// separately, so a new dynamic class in root\ZRX needs a row here and a higher count there.
const ClassRow kClasses[] = {
    {L"ZR_ProcessorChip",
     {L"CreationClassName", L"Tag"},
     L"CZRProcessorChipProv",
     L"{3B7148C3-7386-4967-911D-64BE1D41B3D0}",
     false},
    {L"ZR_Processor",
     {L"CreationClassName", L"DeviceID", L"SystemCreationClassName", L"SystemName"},
     L"CZRProcessorProv",
     L"{A4BEED6F-9B3C-4f12-9A04-5F2237EAD7C7}",
     false},
    {L"ZR_ProcessorCore",
     {L"InstanceID"},
     L"CZRProcessorCoreProv",
     L"{FB95735B-6F93-46b9-B96C-7FAE2AC88EFF}",
     false},
    {L"ZR_HardwareThread",
     {L"InstanceID"},
     L"CZRHardwareThreadProv",
     L"{61A12496-AE09-4f73-A745-5A1A540EEA26}",
     false},
    {L"ZR_ProcessorCacheMemory",
     {L"CreationClassName", L"DeviceID", L"SystemCreationClassName", L"SystemName"},
     L"CZRProcessorCacheMemoryProv",
     L"{3BCD2A00-1C57-4A3A-9D0D-714D133A0F16}",
     false},
    {L"ZR_ProcessorCapabilities",
     {L"InstanceID"},
     L"CZRProcessorCapabilitiesProv",
     L"{08CD7571-3585-4508-83D4-679A13A2BC73}",
     false},
    {L"ZR_ProcessorLocation",
     {L"Name", L"PhysicalPosition"},
     L"CZRProcessorLocationProv",
     L"{A8EFE749-ACAB-4566-89F6-5754F80FCBE8}",
     false},
    {L"ZR_ProcessorCollection",
     {L"InstanceID"},
     L"CZRProcessorCollectionProv",
     L"{FD3FF2EA-99D3-45D6-8A42-E154A13CFFBA}",
     false},
    {L"ZR_SystemProcessor",
     {L"GroupComponent", L"PartComponent"},
     L"CZRSystemProcessorProv",
     L"{9A23AAAF-BDA2-4880-B030-1C24D83226F4}",
     true},
    {L"ZR_SystemPhysicalProcessor",
     {L"GroupComponent", L"PartComponent"},
     L"CZRSystemPhysicalProcessorProv",
     L"{0F965EF1-4BD8-4d7f-A4BA-A6F2C1B6E8F6}",
     true},
    {L"ZR_RealizesProcessor",
     {L"Antecedent", L"Dependent"},
     L"CZRRealizesProcessorProv",
     L"{5B8A35D7-C1B1-4D82-BFCC-0C059DA9B51D}",
     true},
    {L"ZR_ProcessorCoreComponent",
     {L"GroupComponent", L"PartComponent"},
     L"CZRProcessorCoreComponentProv",
     L"{B03324B9-9011-4bba-917D-887669AF227E}",
     true},
    {L"ZR_HWThreadComponent",
     {L"GroupComponent", L"PartComponent"},
     L"CZRHWThreadComponentProv",
     L"{2F650814-E077-4fc8-97D6-9E4C91402D66}",
     true},
    {L"ZR_AssociatedProcessorCacheMemory",
     {L"Antecedent", L"Dependent"},
     L"CZRAssociatedProcessorCacheMemoryProv",
     L"{5537D49C-7E95-4643-B68A-7DB5AAE37D3F}",
     true},
    {L"ZR_ProcessorElementCapabilities",
     {L"Capabilities", L"ManagedElement"},
     L"CZRProcessorElementCapabilitiesProv",
     L"{A1C65ED8-9419-470a-93EC-7B99A9E2BD6C}",
     true},
    {L"ZR_ProcessorElementLocation",
     {L"PhysicalLocation", L"Element"},
     L"CZRProcessorElementLocationProv",
     L"{BC0C449E-110A-4520-A464-69BE85988568}",
     true},
    {L"ZR_PhysicalMemberOfProcessorCollection",
     {L"Collection", L"Member"},
     L"CZRPhysicalMemberOfProcessorCollectionProv",
     L"{CB6A2955-847C-4C87-8C6C-10A304CF58FB}",
     true},
    {L"ZR_ProcessorGroupHostedCollection",
     {L"Antecedent", L"Dependent"},
     L"CZRProcessorGroupHostedCollectionProv",
     L"{74445371-67C2-4853-B427-AF680CBC66BD}",
     true},
};

// Cuts each wide character down to one char, which keeps the text intact only for ASCII. That is
// enough for the class and property names it puts in failure messages.
std::string Narrow(const std::wstring& w) {
    return std::string(w.begin(), w.end());
}

TEST_F(Schema, EighteenDynamicClassesWithTheirKeysAndProviders) {
    int dynamic = 0;
    // Counts over the whole namespace rather than over the table. As the loop below also finds
    // each of the 18 differently named rows to be dynamic, a dynamic class without a row shows up
    // as a wrong count.
    for (const auto& c : repository_.Classes(L"root\\ZRX")) dynamic += c->IsDynamic() ? 1 : 0;
    EXPECT_EQ(dynamic, 18);
    for (const ClassRow& row : kClasses) {
        SCOPED_TRACE(Narrow(row.name));
        const auto def = repository_.FindClass(L"root\\ZRX", row.name);
        // The definition is dereferenced from here on, so a missing class ends the test instead of
        // moving on to the next row.
        ASSERT_TRUE(def);
        EXPECT_TRUE(def->IsDynamic());
        EXPECT_EQ(def->IsAssociation(), row.association);
        // Copies are sorted because declaration order is not what is tested, and because the row
        // is const. ZR_ProcessorElementLocation, for one, lists PhysicalLocation before Element.
        auto keys = def->KeyNames();
        auto expected = row.keys;
        std::sort(keys.begin(), keys.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
        ProviderRegistration r;
        // Fatal, since without a registration the checks below would only be reading the default
        // contents of r.
        ASSERT_TRUE(repository_.FindProvider(L"root\\ZRX", row.name, &r));
        EXPECT_EQ(r.name, row.provider);
        EXPECT_EQ(r.clsid_text, row.clsid);  // exactly as the registry writes it
        // The text and the parsed GUID are separate fields, so matching text alone does not show
        // that the GUID was filled in.
        EXPECT_NE(r.clsid, GUID_NULL);
        if (row.association) {
            for (const std::wstring& k : row.keys) {
                // The whole type is compared, so a key declared as a string, or as an array of
                // references, fails.
                EXPECT_EQ(def->properties[static_cast<std::size_t>(def->FindProperty(k))].type,
                          CIM_REFERENCE);
            }
        }
    }
}

// Every property the providers put takes the put forms of the property helpers.
TEST_F(Schema, PutFormsOfTheProvidersFitTheDeclaredTypes) {
    struct Put {
        const wchar_t* cls;
        const wchar_t* property;
        // May own a BSTR. The loop below releases it, so each row can be put only once.
        VARIANT value;
    };
    // Built by hand because COM's true is VARIANT_TRUE, which is -1 and not 1.
    auto bool_true = [] {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = VARIANT_TRUE;
        return v;
    };
    // The values sit at the edges of the conversions. 65535 is the largest 16-bit value, yet
    // arrives in a signed 32-bit VARIANT; 18446744073709551615 is 2^64 - 1 and arrives as decimal
    // text, the form WMI uses for 64-bit integers; a reference is put as a string.
    const Put puts[] = {
        {L"ZR_ProcessorChip", L"HealthState", test::MakeI4(65535)},
        {L"ZR_ProcessorChip", L"PoweredOn", bool_true()},
        {L"ZR_ProcessorChip", L"OtherIdentifyingInfo", test::MakeBstr(L"x")},
        {L"ZR_Processor", L"CurrentClockSpeed", test::MakeI4(3000)},
        {L"ZR_Processor", L"Stepping", test::MakeBstr(L"7")},
        {L"ZR_ProcessorCacheMemory", L"NumberOfBlocks", test::MakeBstr(L"18446744073709551615")},
        {L"ZR_ProcessorCacheMemory", L"BlockSize", test::MakeBstr(L"0")},
        {L"ZR_AssociatedProcessorCacheMemory", L"LineSize", test::MakeI4(64)},
        {L"ZR_SystemPhysicalProcessor", L"GroupComponent", test::MakeBstr(L"")},
        {L"ZR_ProcessorCapabilities", L"ElementNameEditSupported", bool_true()},
    };
    for (const Put& p : puts) {
        SCOPED_TRACE(Narrow(p.cls) + "." + Narrow(p.property));
        // A new instance for each row, so that one put cannot influence the next.
        auto instance = CWbemObject::NewInstance(repository_.FindClass(L"root\\ZRX", p.cls), L"TESTBOX");
        // A shallow copy: v and p.value share the same BSTR, and the VariantClear below frees it
        // for both.
        VARIANT v = p.value;
        // The last argument, 0, names no CIM type, so the type declared in the class decides
        // whether the value fits.
        EXPECT_EQ(instance->Put(p.property, 0, &v, 0), zr::com::WbemHr(WBEM_S_NO_ERROR));
        VariantClear(&v);
    }
    const auto chip = repository_.FindClass(L"root\\ZRX", L"ZR_ProcessorChip");
    // An exact match on element type and array flag together; a scalar uint16 would fail as surely
    // as an array of another type.
    EXPECT_EQ(chip->properties[static_cast<std::size_t>(chip->FindProperty(L"OperationalStatus"))].type,
              CIM_UINT16 | CIM_FLAG_ARRAY);
    EXPECT_EQ(chip->properties[static_cast<std::size_t>(chip->FindProperty(L"StatusDescriptions"))].type,
              CIM_STRING | CIM_FLAG_ARRAY);
    EXPECT_EQ(chip->properties[static_cast<std::size_t>(chip->FindProperty(L"InstallDate"))].type,
              CIM_DATETIME);
    // FindProperty gives an index, so 0 or more means that the property exists. Its type is left
    // unchecked here.
    EXPECT_GE(chip->FindProperty(L"ThreadsPerCore"), 0);
    const auto processor = repository_.FindClass(L"root\\ZRX", L"ZR_Processor");
    for (const wchar_t* also :
         {L"EnabledDefault", L"OtherFamilyDescription", L"TotalPowerOnHours", L"Status"}) {
        EXPECT_GE(processor->FindProperty(also), 0) << Narrow(also);
    }
}

TEST_F(Schema, SiblingClassesAndTheRawSmbiosClass) {
    // Kept in scope for the whole test, because the __PATH expected below begins with the server
    // name TESTBOX.
    test::TestBoxName name;
    const auto log = repository_.FindClass(L"root\\ZRX", L"ZR_CommonLogEntry");
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->IsDynamic());  // users add entries by MOF
    EXPECT_EQ(log->properties[static_cast<std::size_t>(log->FindProperty(L"Severity"))].type, CIM_UINT16);
    EXPECT_EQ(log->properties[static_cast<std::size_t>(log->FindProperty(L"RawData"))].type,
              CIM_UINT8 | CIM_FLAG_ARRAY);

    const auto system = repository_.FindClass(L"root\\ZRX", L"ZR_WinComputerSystem");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->KeyNames(), (std::vector<std::wstring>{L"CreationClassName", L"Name"}));
    // An object for the class itself, not an instance, so its path ends at the class name and has
    // no key part.
    auto meta = CWbemObject::NewClassObject(system, LocalServerName());
    CimValue path;
    ASSERT_TRUE(CWbemObject::FromInterface(meta.Get())->GetTypedValue(L"__PATH", &path));
    std::wstring text;
    ASSERT_TRUE(path.AsString(&text));
    EXPECT_EQ(text, L"\\\\TESTBOX\\root\\ZRX:ZR_WinComputerSystem");

    const auto chassis = repository_.StaticInstances(L"root\\ZRX", L"ZR_ComputerSystemChassis");
    // Fatal, because chassis[0] is read next. The single instance comes from the compiled schema
    // and not from a provider.
    ASSERT_EQ(chassis.size(), 1u);
    // Pins the path's exact text: CreationClassName before Tag, both values quoted.
    EXPECT_EQ(CWbemObject::FromInterface(chassis[0].Get())->RelativePath(),
              L"ZR_ComputerSystemChassis.CreationClassName=\"ZR_ComputerSystemChassis\",Tag=\"Chassis 0\"");

    // Lives in another namespace, root\wmi, but comes from the same schema folder, so one
    // compilation has to fill both.
    const auto raw = repository_.FindClass(L"root\\wmi", L"MSSmBios_RawSMBiosTables");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->provider_name, L"ZrHostSmbios");
    EXPECT_EQ(raw->KeyNames(), std::vector<std::wstring>{L"InstanceName"});
    EXPECT_EQ(raw->properties[static_cast<std::size_t>(raw->FindProperty(L"Size"))].type, CIM_UINT32);
    EXPECT_EQ(raw->properties[static_cast<std::size_t>(raw->FindProperty(L"SMBiosData"))].type,
              CIM_UINT8 | CIM_FLAG_ARRAY);
}

}  // namespace
}  // namespace zr::host
