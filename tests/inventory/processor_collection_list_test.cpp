/*
 * Checks how the status codes of processor packages fold into one group status, first by calling
 * the fold on plain vectors, then through the single record of a collection list. The fixture
 * writes an SMBIOS table into the shared sources; refreshing the list under its lock also
 * refreshes the inventory behind it, and the packages found there decide that record. The list
 * keeps its own generation and its own view of the event counter, so its record can lag behind an
 * inventory that has been rebuilt since.
 */
#include "inventory/processor_collection_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using zr::tools::ProcessorSpec;
using zr::tools::SmbiosTableBuilder;

TEST(AggregateStatusTest, OrderDependentRule) {
    struct Case {
        std::vector<std::uint16_t> states;
        std::uint16_t aggregate;
    };
    // The rows fit a walk from left to right: while the result is 0, 1 or 2 the next state
    // replaces it, and any other value stays. {2, 0, 1} goes 2, 0, 1 and gives 1; {2, 10, 0} goes
    // 2, 10 and keeps 10. An empty vector gives 0.
    const Case cases[] = {
        {{}, 0},     {{2, 2}, 2},      {{2, 0}, 0}, {{0, 2}, 2},    {{2, 6, 3}, 6},
        {{3, 0}, 3}, {{2, 1}, 1},      {{1, 2}, 2}, {{3, 1}, 3},    {{6, 3}, 6},
        {{5, 2}, 5}, {{2, 10, 0}, 10}, {{4}, 4},    {{0, 0, 2}, 2}, {{2, 0, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.states));
        EXPECT_EQ(AggregateStatus(c.states), c.aggregate);
    }
}

class CollectionListTest : public zr::test::InventoryTest {
  protected:
    using InventoryTest::Refresh;
    static std::uint32_t Refresh(CProcessorCollectionList& list) {
        list.Lock();
        const std::uint32_t generation = list.Refresh();
        list.Unlock();
        return generation;
    }
    // An empty vector leaves a table with just its end record, which is the case of no packages.
    void SetPackages(const std::vector<std::uint8_t>& cpu_states) {
        SmbiosTableBuilder table;
        for (std::uint8_t state : cpu_states) {
            ProcessorSpec p;
            p.cpu_status = state;
            table.AddProcessor(p);
        }
        table.AddEndOfTable();
        sources_.SetTable(table);
    }
};

TEST_F(CollectionListTest, RecordWithTheAggregateOfThePackages) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> cpu_states;  // SMBIOS status 1 gives 2, 3 gives 6, 0 gives 0, 2 gives 2
        std::uint16_t status;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"no packages", {}, 0, L"Aggregate Processor Package status unknown"},
        {"all enabled", {1, 1}, 2, L"Aggregate Processor Package status OK"},
        {"unknown after OK", {1, 0}, 0, L"Aggregate Processor Package status unknown"},
        {"OK after unknown", {0, 1}, 2, L"Aggregate Processor Package status OK"},
        {"a POST error wins", {1, 3, 1}, 6, L"Aggregate Processor Package status failed"},
        {"disabled by the user counts as OK", {2}, 2, L"Aggregate Processor Package status OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPackages(c.cpu_states);
        // A new list for each row makes its first refresh return 2, while inventory_ carries over
        // and has to pick up the new table.
        CProcessorCollectionList list(&inventory_);
        EXPECT_EQ(Refresh(list), 2u);
        ASSERT_EQ(list.RecordCount(), 1u);
        const CProcessorCollectionRecord& r = list.GetRecord(0);
        EXPECT_EQ(r.InstanceID, L"ZRX:ZR_ProcessorCollection:000");
        EXPECT_EQ(r.ElementName, L"ZR_ProcessorCollection");
        EXPECT_EQ(r.Caption, L"Processor Package Collection");
        EXPECT_EQ(r.Description, L"A collection of processor packages with group aggregate status");
        EXPECT_EQ(r.GroupOperationalStatus, (std::vector<std::uint16_t>{c.status}));
        EXPECT_EQ(r.GroupStatusDescriptions, (std::vector<std::wstring>{c.text}));
    }
}

TEST_F(CollectionListTest, DegradedFromTheLogAndStatusTexts) {
    // Both packages report enabled, so the table alone would give 2; the logged failure turns the
    // aggregate into 3.
    SetPackages({1, 1});
    sources_.SetFailedPackages({{1, 0}});  // both are "CPU 1": slot 1, socket 0
    CProcessorCollectionList list(&inventory_);
    ASSERT_EQ(Refresh(list), 2u);
    EXPECT_EQ(list.GetRecord(0).GroupOperationalStatus, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(list.GetRecord(0).GroupStatusDescriptions,
              (std::vector<std::wstring>{L"Aggregate Processor Package status degraded"}));
}

TEST_F(CollectionListTest, RebuiltOnlyByItsOwnCounterCheck) {
    SetPackages({1});
    SetCounter(5);
    computer_name_.Fail();  // the inventory cannot build: no chips
    CProcessorCollectionList list(&inventory_);
    std::uint32_t held = 0;
    list.Lock();
    EXPECT_TRUE(list.HasChanged(held));
    EXPECT_EQ(held, 2u);
    EXPECT_TRUE(list.HasChanged(held));  // counter seen for the first time
    EXPECT_EQ(held, 3u);
    EXPECT_FALSE(list.HasChanged(held));
    list.Unlock();
    // A failed inventory does not fail the list: it has a record with status 0 and a generation
    // other than 0.
    EXPECT_EQ(list.GetRecord(0).GroupOperationalStatus, (std::vector<std::uint16_t>{0}));

    // The inventory now builds (it retries until it has built once), the list keeps its record.
    computer_name_.Set(L"host1");
    // The counter is still 5, so the list stays at 3 even though the same call lets the inventory
    // build its chip.
    EXPECT_EQ(Refresh(list), 3u);
    inventory_.Lock();
    EXPECT_EQ(inventory_.ChipCount(), 1u);
    inventory_.Unlock();
    EXPECT_EQ(list.GetRecord(0).GroupOperationalStatus, (std::vector<std::uint16_t>{0}));

    ASSERT_TRUE(BumpProcessorEventCounter());
    EXPECT_EQ(Refresh(list), 4u);
    EXPECT_EQ(list.GetRecord(0).GroupOperationalStatus, (std::vector<std::uint16_t>{2}));
}

}  // namespace
}  // namespace zr::inventory
