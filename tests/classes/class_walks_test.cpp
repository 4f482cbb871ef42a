// What is particular to single classes: their walk orders, the pairs they form, the keys they
// read but do not compare, and their put orders.
#include <gtest/gtest.h>

#include "classes/class_catalog.h"
#include "classes/processor_group_hosted_collection_list.h"
#include "platform/system_info.h"
#include "tests/classes/fixture_inventory.h"
#include "tests/provider/provider_harness.h"

namespace zr::classes {
namespace {

using zr::test::AsFake;
using zr::test::ProviderHarness;

// Ignores the requested name format and leaves the DWORD untouched, so whichever form of the
// computer name a provider asks for, it gets host.example.
class FixedComputerName final : public zr::platform::ComputerNameSource {
  public:
    bool Get(COMPUTER_NAME_FORMAT, std::wstring* name, DWORD*) override {
        *name = L"host.example";
        return true;
    }
};

// Every test here runs with the computer name replaced. name_ is declared before name_override_
// because the override is built from its address; members are destroyed in reverse order, so the
// override ends while the source still exists.
class ClassWalks : public ::testing::Test {
  protected:
    FixedComputerName name_;
    zr::platform::ScopedComputerNameOverride name_override_{&name_};
};

// Values carry their type as a prefix, such as BSTR:package. A property absent from the fake's
// values reads as <null>, which keeps it distinct from an empty string, read as BSTR: with nothing
// after it.
std::wstring Text(IWbemClassObject* object, const wchar_t* property) {
    const auto& values = AsFake(object)->Values();
    const auto found = values.find(property);
    return found == values.end() ? L"<null>" : found->second;
}

// Reads only the first indicated batch, in delivery order. If nothing was indicated, at(0) throws,
// so an enumeration that may be empty has to be checked through the sink instead.
std::vector<std::wstring> Column(const zr::test::FakeSink& sink, const wchar_t* property) {
    std::vector<std::wstring> column;
    for (const auto& object : sink.indicated.at(0)) column.push_back(Text(object.Get(), property));
    return column;
}

// Object paths contain backslashes and quotes of their own, so they must be escaped before they
// can serve as a key value inside another path: a"b\c becomes "a\"b\\c" with its outer quotes.
std::wstring Quoted(zr::inventory::TextView value) {
    std::wstring out = L"\"";
    for (wchar_t c : value.str()) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

TEST_F(ClassWalks, CacheEnumerationListsCoreCachesFirstButAGetLooksAtThePackageFirst) {
    ProviderHarness h(CZRProcessorCacheMemoryProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    h.inventory.processors.resize(1);
    auto& processor = h.inventory.processors[0];
    // The package cache and the first core's cache share one DeviceID, so the key cannot tell them
    // apart and the captions reveal which one a walk meets first.
    processor.Caches[0].DeviceID = L"Shared";
    processor.Caches[0].Caption = L"package";
    processor.Cores[0].Caches[0].DeviceID = L"Shared";
    processor.Cores[0].Caches[0].Caption = L"core";
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    EXPECT_EQ(Column(*sink.Get(), L"Caption"),
              (std::vector<std::wstring>{L"BSTR:core", L"BSTR:", L"BSTR:package"}));
    // Only DeviceID names a real object here. The other three keys hold values that match nothing,
    // yet the get succeeds and SystemName comes back as the overridden computer name, not as the
    // one in the path.
    auto got = h.Get(
        L"ZR_ProcessorCacheMemory.CreationClassName=\"x\",DeviceID=\"Shared\","
        L"SystemCreationClassName=\"y\",SystemName=\"another host\"",
        &status);
    ASSERT_EQ(status, S_OK);
    EXPECT_EQ(Text(got->indicated[0][0].Get(), L"Caption"), L"BSTR:package");
    EXPECT_EQ(Text(got->indicated[0][0].Get(), L"SystemName"), L"BSTR:host.example");
}

TEST_F(ClassWalks, RealizationPairsEveryChipWithEveryProcessorOfItsChipId) {
    struct Case {
        const char* name;
        std::uint8_t ids[2];
        std::size_t instances;
    };
    // With identifiers 1 and 2 each chip meets one processor, giving 2 pairs. With 0 on both sides
    // each of the two chips meets both processors, giving 2 x 2 = 4, so 0 matches like any other
    // identifier.
    const Case cases[] = {{"distinct identifiers", {1, 2}, 2}, {"one shared identifier 0", {0, 0}, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProviderHarness h(CZRRealizesProcessorProv);
        zr::test::FillFixture(&h.inventory, &h.collections);
        for (int i = 0; i < 2; ++i) {
            h.inventory.chips[i].ChipId = c.ids[i];
            h.inventory.processors[i].ChipId = c.ids[i];
        }
        HRESULT status = E_FAIL;
        auto sink = h.Enumerate(&status);
        ASSERT_EQ(status, S_OK);
        ASSERT_EQ(sink->indicated.at(0).size(), c.instances);
        EXPECT_EQ(Text(sink->indicated[0][0].Get(), L"Antecedent"),
                  L"BSTR:" + h.inventory.chips[0].ObjectPath);
    }
    // A get accepts a package with the processor of another package.
    ProviderHarness h(CZRRealizesProcessorProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    HRESULT status = E_FAIL;
    h.Get(L"ZR_RealizesProcessor.Antecedent=" + Quoted(h.inventory.chips[0].ObjectPath) + L",Dependent=" +
              Quoted(h.inventory.processors[1].ObjectPath),
          &status);
    EXPECT_EQ(status, S_OK);
}

TEST_F(ClassWalks, ElementLocationStopsAtTheShorterList) {
    // Shortens first the chips, then the locations, from two entries to one. Either way a single
    // pair is left, made of the entries at index 0, because pairing goes by position.
    for (int drop : {0, 1}) {
        ProviderHarness h(CZRProcessorElementLocationProv);
        zr::test::FillFixture(&h.inventory, &h.collections);
        if (drop == 0) {
            h.inventory.chips.pop_back();
        } else {
            h.inventory.locations.pop_back();
        }
        HRESULT status = E_FAIL;
        auto sink = h.Enumerate(&status);
        ASSERT_EQ(status, S_OK);
        ASSERT_EQ(sink->indicated.at(0).size(), 1u);
        EXPECT_EQ(Text(sink->indicated[0][0].Get(), L"PhysicalLocation"),
                  L"BSTR:" + h.inventory.locations[0].ObjectPath);
    }
    ProviderHarness h(CZRProcessorElementLocationProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    HRESULT status = E_FAIL;
    // Both ends exist, but the location is at index 1 and the chip at index 0. They never form a
    // pair in the enumeration, so the get must not find one either.
    h.Get(L"ZR_ProcessorElementLocation.PhysicalLocation=" + Quoted(h.inventory.locations[1].ObjectPath) +
              L",Element=" + Quoted(h.inventory.chips[0].ObjectPath),
          &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST_F(ClassWalks, ElementCapabilitiesNeedACapabilitiesRecord) {
    ProviderHarness h(CZRProcessorElementCapabilitiesProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    const auto capabilities = Column(*sink.Get(), L"Capabilities");
    ASSERT_EQ(capabilities.size(), 2u);
    // The two instances carry the same Capabilities end: one record is shared by the elements
    // instead of each having its own.
    EXPECT_EQ(capabilities[0], capabilities[1]);

    h.inventory.capabilities.clear();
    // The generation changes together with the edited inventory, and the second enumeration
    // through the same harness then reflects the emptied list.
    h.inventory.generation = 3;
    sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    // With no instances the sink receives no batch at all, rather than one empty batch, while the
    // status stays S_OK.
    EXPECT_TRUE(sink->indicated.empty());
}

TEST_F(ClassWalks, CacheAssociationListsPackageCachesFirstWithTheirUsers) {
    ProviderHarness h(CZRAssociatedProcessorCacheMemoryProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    h.inventory.processors.resize(1);
    const auto& processor = h.inventory.processors[0];
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    // One processor gives three rows: its package cache paired with the processor itself, then one
    // cache for each of its two cores, paired with that core.
    EXPECT_EQ(Column(*sink.Get(), L"Dependent"),
              (std::vector<std::wstring>{L"BSTR:" + processor.ObjectPath.str(),
                                         L"BSTR:" + processor.Cores[0].ObjectPath.str(),
                                         L"BSTR:" + processor.Cores[1].ObjectPath.str()}));
    // A core's cache named together with its processor is not an instance.
    h.Get(L"ZR_AssociatedProcessorCacheMemory.Antecedent=" + Quoted(processor.Cores[0].Caches[0].ObjectPath) +
              L",Dependent=" + Quoted(processor.ObjectPath),
          &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST_F(ClassWalks, ComponentGetNeedsTheContainingGroup) {
    ProviderHarness h(CZRProcessorCoreComponentProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    HRESULT status = E_FAIL;
    // Core 0 belongs to processor 0, but the path names processor 1 as its group. Both objects
    // exist, so it is the containment that decides the result.
    h.Get(L"ZR_ProcessorCoreComponent.GroupComponent=" + Quoted(h.inventory.processors[1].ObjectPath) +
              L",PartComponent=" + Quoted(h.inventory.processors[0].Cores[0].ObjectPath),
          &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
}

TEST_F(ClassWalks, KeysReadButNotComparedStillGiveTheTrueEnd) {
    struct Case {
        const zr::provider::ClassTraits* traits;
        const wchar_t* ignored;
        const wchar_t* compared;
    };
    // Both classes compare a chip's object path, which is why one loop body can build the path for
    // either of them.
    const Case cases[] = {
        {&CZRPhysicalMemberOfProcessorCollectionProv, L"Collection", L"Member"},
        {&CZRSystemPhysicalProcessorProv, L"GroupComponent", L"PartComponent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.traits->class_name);
        ProviderHarness h(*c.traits);
        zr::test::FillFixture(&h.inventory, &h.collections);
        HRESULT status = E_FAIL;
        auto enumerated = h.Enumerate(&status);
        // The second enumerated instance belongs to chips[1], the chip named in the get below, so
        // its uncompared end is the value the get has to return.
        const std::wstring true_end = Text(enumerated->indicated.at(0).at(1).Get(), c.ignored);
        auto got = h.Get(std::wstring(c.traits->class_name) + L"." + c.ignored + L"=\"somewhere else\"," +
                             c.compared + L"=" + Quoted(h.inventory.chips[1].ObjectPath),
                         &status);
        ASSERT_EQ(status, S_OK);
        EXPECT_EQ(Text(got->indicated[0][0].Get(), c.ignored), true_end);
    }
}

TEST_F(ClassWalks, ProcessorPutsInItsTableOrderAndStopsAtTheFirstFailure) {
    ProviderHarness h(CZRProcessorProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    h.inventory.processors.resize(1);
    // Assigning the whole mask leaves just these four optional properties to be put. They are
    // combined in another order than the expected one, and the four keys come first although no
    // bit is set for them.
    h.inventory.processors[0].SetMask =
        zr::inventory::processor_flags::kCPUStatus | zr::inventory::processor_flags::kCurrentClockSpeed |
        zr::inventory::processor_flags::kEnabledState | zr::inventory::processor_flags::kElementName;
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    EXPECT_EQ(AsFake(sink->indicated.at(0).at(0).Get())->PutOrder(),
              (std::vector<std::wstring>{L"CreationClassName", L"DeviceID", L"SystemCreationClassName",
                                         L"SystemName", L"CPUStatus", L"CurrentClockSpeed", L"ElementName",
                                         L"EnabledState"}));

    // CPUStatus is the first property put after the keys. Its E_FAIL does not reach the caller
    // unchanged: the enumeration ends with WBEM_E_FAILED.
    h.faults->put = [](int, const std::wstring& property) {
        return property == L"CPUStatus" ? E_FAIL : S_OK;
    };
    h.inventory.generation = 3;
    sink = h.Enumerate(&status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_FAILED));
}

TEST_F(ClassWalks, EmptySequenceWithItsBitIsAnEmptyArray) {
    ProviderHarness h(CZRProcessorChipProv);
    zr::test::FillFixture(&h.inventory, &h.collections);
    // Clears the elements but not the property's bit in the mask, so the property is still put, as
    // an array of length zero. A property without a value reads as <null> instead.
    h.inventory.chips[0].OperationalStatus.clear();
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(status, S_OK);
    EXPECT_EQ(Text(sink->indicated[0][0].Get(), L"OperationalStatus"), L"ARRAY(I4):[]");
    EXPECT_EQ(Text(sink->indicated[0][0].Get(), L"NumberOfCores"), L"<null>");
}

// Stands for a failed system lookup: the path is left empty and an error is returned.
HRESULT NoSystem(std::wstring* path) {
    path->clear();
    return zr::com::WbemHr(WBEM_E_FAILED);
}
// Kept at namespace scope because CountedSystem is a plain function without state of its own. The
// test sets it to 0 before use, so repeated runs in one process count from the same start.
int system_lookups = 0;
HRESULT CountedSystem(std::wstring* path) {
    ++system_lookups;
    *path =
        L"\\\\HOST\\root\\ZRX:ZR_WinComputerSystem.CreationClassName=\"ZR_WinComputerSystem\",Name=\"host\"";
    return S_OK;
}

TEST_F(ClassWalks, HostedCollectionListIsBuiltOnceForItsLife) {
    zr::test::TempRoot root;
    system_lookups = 0;
    CZRProcessorGroupHostedCollectionList list(CountedSystem);
    // Both refreshes return the same number, but the lookup runs just once, so the second call
    // reuses what the first one built.
    EXPECT_EQ(list.Refresh(), 2u);
    EXPECT_EQ(list.Refresh(), 2u);
    EXPECT_EQ(system_lookups, 1);
    ASSERT_EQ(list.PairCount(), 1u);
    EXPECT_NE(
        list.GetPair(0).second.find(L"ZR_ProcessorCollection.InstanceID=\"ZRX:ZR_ProcessorCollection:000\""),
        std::wstring::npos);
    std::uint32_t held = 0;
    // HasChanged compares the caller's number with the list's own and updates it: 0 differs from
    // 2, so the first call returns true and stores 2, and the second finds them equal.
    EXPECT_TRUE(list.HasChanged(held));
    EXPECT_EQ(held, 2u);
    EXPECT_FALSE(list.HasChanged(held));

    CZRProcessorGroupHostedCollectionList unavailable(NoSystem);
    // A failed lookup does not fail the refresh. The pair is still there, with an empty string as
    // its system end.
    EXPECT_EQ(unavailable.Refresh(), 2u);
    EXPECT_EQ(unavailable.GetPair(0).first, L"");
}

}  // namespace
}  // namespace zr::classes
