/*
 * Sends WMI requests to a class provider over a fake inventory and checks what comes back. A test
 * first puts records into h.inventory and, where wanted, callbacks into h.faults that make a spawn
 * or a put fail. It then calls h.Enumerate or h.Get, or the interface itself, and reads the
 * returned status, the batches in sink->indicated and the final statuses in sink->statuses.
 * h.Spawned() counts the instances made so far, which tells a rebuilt cache from a reused one. The
 * inventory's generation decides between the two, so tests change it to make the cache stale.
 */
#include <gtest/gtest.h>

#include "provider/class_provider.h"
#include "tests/provider/provider_harness.h"
#include "tests/provider/test_traits.h"

namespace zr::provider {
namespace {

using zr::inventory::CProcessorChipRecord;
using zr::inventory::CProcessorCoreRecord;
using zr::inventory::CProcessorRecord;
using zr::test::AsFake;
using zr::test::kFlat;
using zr::test::kNested;
using zr::test::kReusing;
using zr::test::ProviderHarness;

// Appends chips tagged "Chip 0", "Chip 1" and so on, the tags that ChipPath turns into object
// paths. Numbering restarts at 0 on every call, so a second call on one harness would add
// duplicate keys.
void AddChips(ProviderHarness& h, int count) {
    for (int i = 0; i < count; ++i) {
        CProcessorChipRecord chip;
        chip.Tag = L"Chip " + std::to_wstring(i);
        chip.Caption = L"Caption " + std::to_wstring(i);
        // This is the bit that the Caption row of kChipFill asks for. Without it no Caption is
        // put, and the test that makes the Caption put fail would see a success.
        chip.SetMask = 0x2;
        h.inventory.chips.push_back(chip);
    }
}

// Names both keys of kChipKeys, since a path that lacks one finds nothing. The tag goes in
// unescaped, so it must not hold a quote or a backslash.
std::wstring ChipPath(const std::wstring& tag) {
    return L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=\"" + tag + L"\"";
}

// Processors with the given numbers of cores, numbered "Core <processor>.<core>".
void AddProcessors(ProviderHarness& h, std::initializer_list<int> cores) {
    int p = 0;
    // A processor without cores still takes a number: {2, 0} gives "Core 0.0" and "Core 0.1", then
    // a processor 1 with an empty list.
    for (int count : cores) {
        CProcessorRecord processor;
        for (int c = 0; c < count; ++c) {
            CProcessorCoreRecord core;
            core.InstanceID = L"Core " + std::to_wstring(p) + L"." + std::to_wstring(c);
            processor.Cores.push_back(core);
        }
        h.inventory.processors.push_back(processor);
        ++p;
    }
}

// Flattens the batches in the order they arrived, so the batch count has to be checked separately.
// Values carry their variant type in front, as in "BSTR:Chip 0", and the property must have been
// put on every delivered object.
std::vector<std::wstring> Delivered(const zr::test::FakeSink& sink, const wchar_t* property) {
    std::vector<std::wstring> values;
    for (const auto& batch : sink.indicated) {
        for (const auto& object : batch) values.push_back(AsFake(object.Get())->Values().at(property));
    }
    return values;
}

TEST(RequestHandler, EnumerationDeliversAllInstancesInOneBatchInListOrder) {
    ProviderHarness h(kFlat);
    AddChips(h, 3);
    // Starts as the opposite of the expected result, so a status that is never written cannot pass
    // for a success. The tests that expect a failure start from S_OK for the same reason.
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    ASSERT_EQ(sink->indicated.size(), 1u);
    EXPECT_EQ(Delivered(*sink.Get(), L"Tag"),
              (std::vector<std::wstring>{L"BSTR:Chip 0", L"BSTR:Chip 1", L"BSTR:Chip 2"}));
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{S_OK});
    EXPECT_EQ(h.inventory.held, 0);
}

// Two chips cost two spawns on the first enumeration and none on the second, as the generation has
// not moved. The new generation makes both be filled again, which brings the count to 4.
TEST(RequestHandler, UnchangedGenerationIndicatesTheSameObjectsWithoutFilling) {
    ProviderHarness h(kFlat);
    AddChips(h, 2);
    HRESULT status = E_FAIL;
    auto first = h.Enumerate(&status);
    auto second = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(h.Spawned(), 2);
    // An ASSERT and not an EXPECT, because the next line indexes into the batch and must not run
    // when there is none.
    ASSERT_EQ(second->indicated.size(), 1u);
    EXPECT_EQ(second->indicated[0][0].Get(), first->indicated[0][0].Get());

    // Must differ from 2, the generation the cache was built at, and from 0, at which enumerations
    // fail.
    h.inventory.generation = 3;
    auto third = h.Enumerate(&status);
    EXPECT_EQ(h.Spawned(), 4);
    // The first sink still holds its objects here, so a new object cannot reuse an old address and
    // make this comparison misleading.
    EXPECT_NE(third->indicated[0][0].Get(), first->indicated[0][0].Get());
}

// With no records there is no Indicate call at all, not one with an empty batch; the sink still
// gets its final S_OK.
TEST(RequestHandler, EmptyListSucceedsWithoutIndicate) {
    ProviderHarness h(kFlat);
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_TRUE(sink->indicated.empty());
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{S_OK});
}

// The flat walk is a single group, so the failure at the third chip ends it: three spawns, no
// fourth. The status of the put is replaced by WBEM_E_FAILED, nothing of the partial list is
// indicated, and the cache generation stays 0, which leaves no cache to reuse.
TEST(RequestHandler, FailedPutOnTheThirdRecordFailsAndTheNextEnumerationRebuilds) {
    ProviderHarness h(kFlat);
    AddChips(h, 4);
    // Instances are numbered from 0 in the order they are spawned, so 2 is the third chip.
    h.faults->put = [](int instance, const std::wstring&) {
        return instance == 2 ? zr::com::WbemHr(WBEM_E_TYPE_MISMATCH) : S_OK;
    };
    HRESULT status = S_OK;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_TRUE(sink->indicated.empty());
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{zr::com::WbemHr(WBEM_E_FAILED)});
    EXPECT_EQ(h.Provider().CacheGeneration(), 0u);
    EXPECT_EQ(h.Spawned(), 3);

    // The retry starts again at the first record and does not resume at the failed one: four new
    // spawns on top of three make 7.
    h.faults->put = nullptr;
    sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(h.Spawned(), 7);
    ASSERT_EQ(sink->indicated.size(), 1u);
    EXPECT_EQ(sink->indicated[0].size(), 4u);
}

// Unlike a failed put, which becomes WBEM_E_FAILED, a failed spawn passes its own status on, both
// to the caller and to the sink.
TEST(RequestHandler, FailedSpawnReportsTheSpawnStatus) {
    ProviderHarness h(kFlat);
    AddChips(h, 2);
    h.faults->spawn = [](int) { return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY); };
    HRESULT status = S_OK;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY));
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY)});
}

TEST(RequestHandler, GenerationZeroFailsEveryEnumerationAndEveryGetUntilARebuildSucceeds) {
    ProviderHarness h(kFlat);
    AddChips(h, 1);
    h.inventory.generation = 0;
    // The second round shows that a failed build leaves nothing behind that a later request could
    // take for a valid cache.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HRESULT status = S_OK;
        auto sink = h.Enumerate(&status);
        EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_FAILED));
        EXPECT_EQ(sink->statuses, std::vector<HRESULT>{zr::com::WbemHr(WBEM_E_FAILED)});
        auto got = h.Get(ChipPath(L"Chip 0"), &status);
        // A get has no failure of its own for this state; it answers as if the record did not
        // exist, although "Chip 0" is in the list.
        EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
    }
    h.inventory.generation = 2;
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(sink->indicated.size(), 1u);
}

// The cache is complete before Indicate is called, so a sink that refuses the batch says nothing
// about the cache. It stays at generation 2, and the next enumeration is served from it with the
// spawn count still at 2.
TEST(RequestHandler, FailingIndicateIsReportedButKeepsTheCache) {
    ProviderHarness h(kFlat);
    AddChips(h, 2);
    auto sink = zr::com::ComPtr<zr::test::FakeSink>::Adopt(new zr::test::FakeSink());
    sink->indicate_result = zr::com::WbemHr(WBEM_E_PROVIDER_FAILURE);
    EXPECT_EQ(h.services->CreateInstanceEnumAsync(nullptr, 0, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_PROVIDER_FAILURE));
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{zr::com::WbemHr(WBEM_E_PROVIDER_FAILURE)});
    EXPECT_EQ(h.Provider().CacheGeneration(), 2u);
    HRESULT status = E_FAIL;
    h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(h.Spawned(), 2);
}

// Success here does not mean that every record was delivered: a fill that works in a later group
// replaces the earlier failure, and the failed core is just missing from the batch.
TEST(RequestHandler, NestedWalkSkipsTheRestOfAnInnerListAfterAFailure) {
    ProviderHarness h(kNested);
    AddProcessors(h, {2, 2});
    // The second core of the first processor fails: the walk goes on with the next processor.
    h.faults->put = [](int instance, const std::wstring&) {
        // Spawn order follows the walk: 0 is "Core 0.0", 1 is "Core 0.1", 2 is "Core 1.0" and 3 is
        // "Core 1.1".
        return instance == 1 ? zr::com::WbemHr(WBEM_E_FAILED) : S_OK;
    };
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(Delivered(*sink.Get(), L"InstanceID"),
              (std::vector<std::wstring>{L"BSTR:Core 0.0", L"BSTR:Core 1.0", L"BSTR:Core 1.1"}));
}

// The walk's result is that of the last spawn or fill it tried, not of the last processor it
// visited. With {2, 0} and instance 1 failing, the empty second processor tries nothing, so the
// failure stands. With {1, 1} and instance 0 failing, "Core 1.0" fills afterwards and the result
// is S_OK.
TEST(RequestHandler, NestedWalkFailsWhenTheLastSpawnOrFillFails) {
    struct Case {
        const char* name;
        // Only refers to an array. That array lives as long as the table below because Case is an
        // aggregate initialised in place; with a constructor taking the list, it would be gone
        // before the loop runs.
        std::initializer_list<int> cores;
        int failing_instance;
        HRESULT expected;
    };
    const Case cases[] = {
        {"first core of the last processor",
         {2, 2},
         2,
         zr::com::WbemHr(WBEM_E_FAILED)},  // its second core is left out
        {"last core of the last processor", {2, 2}, 3, zr::com::WbemHr(WBEM_E_FAILED)},
        {"last processor without cores after a failure", {2, 0}, 1, zr::com::WbemHr(WBEM_E_FAILED)},
        {"failure before a processor that fills", {1, 1}, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case restarts the instance numbers at 0 and brings no cache from
        // the case before.
        ProviderHarness h(kNested);
        AddProcessors(h, c.cores);
        const int failing = c.failing_instance;
        h.faults->put = [failing](int instance, const std::wstring&) {
            return instance == failing ? zr::com::WbemHr(WBEM_E_FAILED) : S_OK;
        };
        HRESULT status = E_FAIL;
        auto sink = h.Enumerate(&status);
        EXPECT_EQ(status, c.expected);
        // A failed walk delivers nothing, not even the cores that were filled before the failure.
        EXPECT_EQ(sink->indicated.empty(), FAILED(c.expected));
    }
}

// A refusal is told by the return value alone. Writes answer WBEM_E_PROVIDER_NOT_CAPABLE, while
// queries, methods and the synchronous calls answer WBEM_E_NOT_SUPPORTED. The sink gets no final
// status, and the record source is not locked.
TEST(RequestHandler, RefusedOperationsTouchNeitherSinkNorLocks) {
    ProviderHarness h(kFlat);
    auto sink = zr::com::ComPtr<zr::test::FakeSink>::Adopt(new zr::test::FakeSink());
    zr::com::Bstr text(L"x");
    IWbemServices* s = h.services.Get();
    EXPECT_EQ(s->PutInstanceAsync(nullptr, 0, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE));
    EXPECT_EQ(s->DeleteInstanceAsync(text.Get(), 0, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE));
    EXPECT_EQ(s->ExecQueryAsync(text.Get(), text.Get(), 0, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    IWbemClassObject* object = nullptr;
    EXPECT_EQ(s->GetObject(text.Get(), 0, nullptr, &object, nullptr), zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    EXPECT_EQ(s->ExecMethodAsync(text.Get(), text.Get(), 0, nullptr, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    IEnumWbemClassObject* e = nullptr;
    EXPECT_EQ(s->CreateInstanceEnum(text.Get(), 0, nullptr, &e), zr::com::WbemHr(WBEM_E_NOT_SUPPORTED));
    EXPECT_TRUE(sink->indicated.empty());
    EXPECT_TRUE(sink->statuses.empty());
    EXPECT_EQ(h.inventory.locks, 0);
}

TEST(RequestHandler, InitializeChecksItsArgumentsAndFetchesTheClass) {
    zr::test::TempRoot root;
    // With false the harness leaves Initialize to the test, which needs an object that has not
    // been through it.
    ProviderHarness h(kFlat, false);
    zr::com::ComPtr<IWbemProviderInit> init;
    ASSERT_EQ(h.services.As(&init), S_OK);
    // The plain pointer is kept to read the fake's own fields. The ComPtr on the next line takes
    // over the reference from new, so the pointer is good for as long as that ComPtr lives.
    auto* services = new zr::test::FakeServices(h.definition.Get());
    auto services_ref = zr::com::ComPtr<IWbemServices>::Adopt(services);
    auto sink = zr::com::ComPtr<zr::test::FakeInitSink>::Adopt(new zr::test::FakeInitSink());
    EXPECT_EQ(init->Initialize(nullptr, 0, nullptr, nullptr, services, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    EXPECT_EQ(init->Initialize(nullptr, 0, nullptr, nullptr, nullptr, nullptr, sink.Get()),
              zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    // Both refusals come before any work: the class has not been asked for, and the sink that was
    // passed in the second call has heard nothing.
    EXPECT_TRUE(services->asked.empty());
    EXPECT_TRUE(sink->statuses.empty());

    EXPECT_EQ(init->Initialize(nullptr, 0, nullptr, nullptr, services, nullptr, sink.Get()), S_OK);
    EXPECT_EQ(services->asked, std::vector<std::wstring>{L"ZR_TestChip"});
    EXPECT_EQ(sink->statuses, std::vector<LONG>{WBEM_S_INITIALIZED});
}

TEST(RequestHandler, RequestsOfAProviderWhoseInitializeFailedFail) {
    ProviderHarness h(kFlat, false);
    AddChips(h, 1);
    zr::com::ComPtr<IWbemProviderInit> init;
    ASSERT_EQ(h.services.As(&init), S_OK);
    // Has no class definition to hand out, so fetching the class fails and Initialize with it.
    auto services = zr::com::ComPtr<IWbemServices>::Adopt(new zr::test::FakeServices(nullptr));
    auto init_sink = zr::com::ComPtr<zr::test::FakeInitSink>::Adopt(new zr::test::FakeInitSink());
    EXPECT_EQ(init->Initialize(nullptr, 0, nullptr, nullptr, services.Get(), nullptr, init_sink.Get()),
              zr::com::WbemHr(WBEM_E_FAILED));
    // A failed Initialize is reported by its return value only; the init sink is not told.
    EXPECT_TRUE(init_sink->statuses.empty());

    // After the failed Initialize an enumeration also gives its failure to the sink, whereas a get
    // only returns it. Neither gets as far as locking the inventory, even though a matching chip
    // is there.
    HRESULT status = S_OK;
    auto sink = h.Enumerate(&status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_EQ(sink->statuses, std::vector<HRESULT>{zr::com::WbemHr(WBEM_E_FAILED)});
    sink = h.Get(ChipPath(L"Chip 0"), &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_FAILED));
    EXPECT_TRUE(sink->statuses.empty());
    EXPECT_EQ(h.inventory.locks, 0);
}

TEST(RequestHandler, NullSinkIsAnInvalidParameter) {
    ProviderHarness h(kFlat);
    zr::com::Bstr path(ChipPath(L"Chip 0"));
    EXPECT_EQ(h.services->CreateInstanceEnumAsync(nullptr, 0, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    EXPECT_EQ(h.services->GetObjectAsync(path.Get(), 0, nullptr, nullptr),
              zr::com::WbemHr(WBEM_E_INVALID_PARAMETER));
    // The sink is checked before the record source is locked, so the refusal costs no lock.
    EXPECT_EQ(h.inventory.locks, 0);
}

// The class is checked first: another class, a path without keys or text that does not parse is
// WBEM_E_INVALID_PARAMETER. After that a missing or different key value is WBEM_E_NOT_FOUND. Class
// and key names match in any letter case, key values only exactly. A failed get leaves the sink
// without a status, unlike a failed enumeration.
TEST(RequestHandler, GetByPathChecksTheClassAndMatchesKeyValuesExactly) {
    struct Case {
        const char* name;
        std::wstring path;
        HRESULT expected;
        // Comes last with a default so that the rows can leave it out; only a row that expects
        // another record's tag has to name it.
        std::wstring tag = L"Chip 1";
    };
    const Case cases[] = {
        {"exact", ChipPath(L"Chip 1"), S_OK},
        // Its last character reads as "1" in its low byte.
        {"key of a character that is not plain", ChipPath(L"Chip \u0131"), S_OK, L"Chip \u0131"},
        {"plain key against one that is not", ChipPath(L"Chip \u0130"), zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"class name in lower case", L"zr_testchip.CreationClassName=\"ZR_TestChip\",Tag=\"Chip 1\"", S_OK},
        {"key names in capitals", L"ZR_TestChip.CREATIONCLASSNAME=\"ZR_TestChip\",TAG=\"Chip 1\"", S_OK},
        {"full path with server and namespace", L"\\\\HOST\\root\\ZRX:" + ChipPath(L"Chip 1"), S_OK},
        {"value in another letter case", ChipPath(L"chip 1"), zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"constant key in another letter case",
         L"ZR_TestChip.CreationClassName=\"zr_testchip\",Tag=\"Chip 1\"", zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"value cut short", ChipPath(L"Chip "), zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"compared key missing", L"ZR_TestChip.Tag=\"Chip 1\"", zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"no such record", ChipPath(L"Chip 9"), zr::com::WbemHr(WBEM_E_NOT_FOUND)},
        {"another class", L"ZR_Processor.CreationClassName=\"ZR_TestChip\",Tag=\"Chip 1\"",
         zr::com::WbemHr(WBEM_E_INVALID_PARAMETER)},
        {"class path", L"ZR_TestChip", zr::com::WbemHr(WBEM_E_INVALID_PARAMETER)},
        {"text that does not parse", L"ZR_TestChip.Tag=\"Chip 1", zr::com::WbemHr(WBEM_E_INVALID_PARAMETER)},
    };
    ProviderHarness h(kFlat);
    AddChips(h, 3);
    h.inventory.chips[2].Tag = L"Chip \u0131";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT status = E_FAIL;
        auto sink = h.Get(c.path, &status);
        EXPECT_EQ(status, c.expected);
        if (SUCCEEDED(c.expected)) {
            ASSERT_EQ(sink->indicated.size(), 1u);
            EXPECT_EQ(AsFake(sink->indicated[0][0].Get())->Values().at(L"Tag"), L"BSTR:" + c.tag);
            EXPECT_EQ(sink->statuses, std::vector<HRESULT>{S_OK});
        } else {
            EXPECT_TRUE(sink->indicated.empty());
            EXPECT_TRUE(sink->statuses.empty());
        }
    }
    EXPECT_EQ(h.inventory.held, 0);
}

// Tag=5 without quotes parses as a number. It is not turned into text, so it does not match the
// tag "5"; the same value in quotes does, which shows that the record itself can be found.
TEST(RequestHandler, KeyThatIsNotAStringCountsAsMissing) {
    ProviderHarness h(kFlat);
    AddChips(h, 1);
    h.inventory.chips[0].Tag = L"5";
    HRESULT status = E_FAIL;
    h.Get(L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=5", &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
    h.Get(ChipPath(L"5"), &status);
    EXPECT_EQ(status, S_OK);
}

TEST(RequestHandler, GetHandsBackTheCachedObjectOnlyWhereTheClassAllowsIt) {
    for (const ClassTraits* traits : {&kFlat, &kReusing}) {
        SCOPED_TRACE(traits->reuse_cached ? "reused" : "filled anew");
        ProviderHarness h(*traits);
        AddChips(h, 2);
        HRESULT status = E_FAIL;
        auto enumerated = h.Enumerate(&status);
        auto got = h.Get(ChipPath(L"Chip 1"), &status);
        ASSERT_EQ(status, S_OK);
        // "Chip 1" is the second record, hence index 1 in the enumerated batch. Only the address
        // tells reuse from a new fill, as the values are equal in both cases.
        const bool same = got->indicated[0][0].Get() == enumerated->indicated[0][1].Get();
        EXPECT_EQ(same, traits->reuse_cached);
        EXPECT_EQ(AsFake(got->indicated[0][0].Get())->Values(),
                  AsFake(enumerated->indicated[0][1].Get())->Values());

        // A moved generation makes the cache stale: a get fills anew and leaves the cache alone.
        h.inventory.generation = 5;
        got = h.Get(ChipPath(L"Chip 1"), &status);
        EXPECT_NE(got->indicated[0][0].Get(), enumerated->indicated[0][1].Get());
        // Still the generation of the enumeration, not 5: only an enumeration rebuilds the cache.
        EXPECT_EQ(h.Provider().CacheGeneration(), 2u);
    }
}

TEST(RequestHandler, FailedFillOfTheMatchIsNotFound) {
    ProviderHarness h(kFlat);
    AddChips(h, 1);
    // CreationClassName is put before Caption, so the fill breaks off halfway. The match was
    // found, yet the caller sees WBEM_E_NOT_FOUND and not the E_FAIL of the put.
    h.faults->put = [](int, const std::wstring& property) { return property == L"Caption" ? E_FAIL : S_OK; };
    HRESULT status = E_FAIL;
    auto sink = h.Get(ChipPath(L"Chip 0"), &status);
    EXPECT_EQ(status, zr::com::WbemHr(WBEM_E_NOT_FOUND));
    EXPECT_TRUE(sink->statuses.empty());
}

TEST(RequestHandler, FillPutsOnlyTheRowsWhoseBitIsSet) {
    ProviderHarness h(kFlat);
    AddChips(h, 2);
    // Clears the Caption bit of the second chip only. The rows marked kAlways do not depend on the
    // mask, and the puts keep the order of the rows in kChipFill.
    h.inventory.chips[1].SetMask = 0;
    HRESULT status = E_FAIL;
    auto sink = h.Enumerate(&status);
    ASSERT_EQ(sink->indicated.size(), 1u);
    EXPECT_EQ(AsFake(sink->indicated[0][0].Get())->PutOrder(),
              (std::vector<std::wstring>{L"CreationClassName", L"Caption", L"Tag"}));
    EXPECT_EQ(AsFake(sink->indicated[0][1].Get())->PutOrder(),
              (std::vector<std::wstring>{L"CreationClassName", L"Tag"}));
}

// A record's texts reach the instance as the texts they hold, kept one byte a character or wide,
// alone or in lists (one longer than the room its entries are widened into on the stack, one of
// more entries than it keeps views for there).
TEST(RequestHandler, FillPutsRecordTextsAsTheyRead) {
    using zr::inventory::RecordText;
    using zr::inventory::RecordValues;
    const std::wstring long_text(300, L'x');
    const std::vector<std::wstring> short_list = {L"OK", L"C\u0153ur", L""};
    const std::vector<std::wstring> long_list = {L"OK", long_text, L"\u00e9"};
    const std::vector<std::wstring> many = [] {
        // Ten entries of which only the last differs, so a list that is cut short or repeats an
        // earlier entry shows up.
        std::vector<std::wstring> texts(10, L"Unknown");
        texts[9] = L"\u00e9";
        return texts;
    }();
    zr::test::FakeInstance instance(0, std::make_shared<zr::test::FaultPlan>());
    for (const std::wstring& text :
         {std::wstring(L"Processor 1 - Core 2"), std::wstring(L"C\u0153ur 2"), std::wstring(), long_text}) {
        SCOPED_TRACE(text.size());
        ASSERT_EQ(PutValue(&instance, L"Caption", RecordText(text)), S_OK);
        EXPECT_EQ(instance.Values().at(L"Caption"), L"BSTR:" + text);
    }
    for (const std::vector<std::wstring>* texts : {&short_list, &long_list, &many}) {
        const RecordValues<RecordText> list(texts->data(), texts->size());
        std::wstring expected = L"ARRAY(BSTR):[";
        // The first entry is recognised by its address, not its text: in the list of repeated
        // "Unknown" a comparison by text would drop the commas between equal entries.
        for (const std::wstring& text : *texts) expected += (&text == &texts->front() ? L"" : L",") + text;
        ASSERT_EQ(PutValue(&instance, L"StatusDescriptions", list), S_OK);
        EXPECT_EQ(instance.Values().at(L"StatusDescriptions"), expected + L"]");
    }
}

// COM requires that asking for IUnknown through any interface of an object gives the same pointer,
// as clients compare these pointers to tell objects apart. Each interface is therefore asked for
// and then asked back for IUnknown.
TEST(RequestHandler, AnswersItsFourInterfacesWithOneIdentity) {
    ProviderHarness h(kFlat);
    zr::com::ComPtr<IUnknown> identity;
    ASSERT_EQ(h.services.As(&identity), S_OK);
    for (const IID& iid : {__uuidof(IUnknown), __uuidof(IWbemServices), __uuidof(IWbemProviderInit),
                           __uuidof(IProvideClassInfo)}) {
        zr::com::ComPtr<IUnknown> asked;
        ASSERT_EQ(h.services->QueryInterface(iid, asked.PutVoid()), S_OK);
        zr::com::ComPtr<IUnknown> back;
        ASSERT_EQ(asked.As(&back), S_OK);
        EXPECT_EQ(back.Get(), identity.Get());
    }
    zr::com::ComPtr<IUnknown> other;
    EXPECT_EQ(h.services->QueryInterface(__uuidof(IClassFactory), other.PutVoid()), E_NOINTERFACE);
}

// An outer object that counts the references delegated to it.
class Outer final : public IUnknown {
  public:
    // Answers IUnknown with itself, which makes it the identity of the whole aggregate, and passes
    // other interfaces to the inner object. inner must be set before one of those is asked for.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown)) {
            *object = this;
            // A pointer handed out by QueryInterface carries a reference that the caller releases.
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++refs; }
    // Deletes nothing at zero, since the object lives on the test's stack.
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    // The IUnknown that Create returns to the outer object. It keeps the inner object's own count,
    // while the other interfaces count on the outer one.
    IUnknown* inner = nullptr;
};

// Follows COM's aggregation rules. Creation with an outer object is allowed only when asking for
// IUnknown, because the outer needs the inner object's own, non-delegating one; asking for
// IWbemServices is refused and leaves the pointer null.
TEST(RequestHandler, AggregatedObjectDelegatesToItsOuterObject) {
    zr::test::TempRoot root;
    zr::test::FakeInventory inventory;
    ProviderEnvironment env{&inventory, nullptr};
    Outer outer;
    void* object = nullptr;
    EXPECT_EQ(CClassProvider::Create(kFlat, CLSID{}, env, &outer, __uuidof(IWbemServices), &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    ASSERT_EQ(CClassProvider::Create(kFlat, CLSID{}, env, &outer, __uuidof(IUnknown), &object), S_OK);
    // The cast from void* is right only because IUnknown was the interface asked for.
    outer.inner = static_cast<IUnknown*>(object);

    IWbemServices* services = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(__uuidof(IWbemServices), reinterpret_cast<void**>(&services)),
              S_OK);
    EXPECT_EQ(outer.refs, 2u);  // the reference went to the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(services->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    // The count is 3 here: the initial one, that of services and that of identity. The two
    // releases bring it back to 1.
    identity->Release();
    services->Release();
    EXPECT_EQ(outer.refs, 1u);
    // This goes to the inner object's own count, not to outer.refs. Zero means that no reference
    // on it was left over, and it comes last because services belongs to the same object.
    EXPECT_EQ(outer.inner->Release(), 0u);
}

}  // namespace
}  // namespace zr::provider
