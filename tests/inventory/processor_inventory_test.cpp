/*
 * Drives a processor inventory from a made-up SMBIOS table, an event counter and a computer name,
 * and checks the generation it returns and the records it builds. Each test sets these inputs
 * first, then refreshes, then reads the records, because a refresh is what turns inputs into
 * records. The generation tells a caller whether its records are still current, with 0 for a
 * failed rebuild. The later tests cover numbering, the dropping of old records, and storage: texts
 * are shared within a rebuild, yet a copy taken afterwards has to survive the next one.
 */
#include "inventory/processor_inventory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using zr::test::EndsWith;
using zr::tools::ProcessorSpec;
using zr::tools::SmbiosTableBuilder;

class ProcessorInventoryTest : public zr::test::InventoryTest {
  protected:
    // Gives the tests a table of one default processor; those that need another table set theirs
    // before they refresh.
    ProcessorInventoryTest() {
        SmbiosTableBuilder table;
        table.AddProcessor(ProcessorSpec{});
        table.AddEndOfTable();
        sources_.SetTable(table);
    }
};

TEST_F(ProcessorInventoryTest, GenerationFollowsTheCounter) {
    struct Step {
        const char* what;
        std::optional<DWORD> counter;  // nullopt: the value is absent
        bool name_available;
        std::uint32_t generation;
        bool rebuilds;
    };
    // The steps run in order on one inventory, so each result depends on those before it. An
    // absent or zero counter cannot show that nothing changed, so it forces a rebuild. A failed
    // rebuild still uses up the counter value: after the failure at 7 a refresh at 7 does nothing,
    // even with the name back, and 8 is needed to recover. Recovery starts again at 2, not at the
    // 8 that counting on from 7 would give.
    const Step steps[] = {
        {"first refresh rebuilds whatever the counter", std::nullopt, true, 2, true},
        {"counter absent rebuilds every time", std::nullopt, true, 3, true},
        {"a counter seen for the first time has moved", 5, true, 4, true},
        {"stable counter keeps the generation", 5, true, 4, false},
        {"still stable", 5, true, 4, false},
        {"moved counter adds one", 6, true, 5, true},
        {"counter 0 rebuilds", 0, true, 6, true},
        {"counter 0 rebuilds again", 0, true, 7, true},
        {"a failed rebuild gives 0", 7, false, 0, true},
        {"0 stays while the counter is stable", 7, false, 0, false},
        {"0 stays even when a rebuild would now succeed", 7, true, 0, false},
        {"0 then success gives 2", 8, true, 2, true},
        {"stable again", 8, true, 2, false},
    };
    CProcessorInventory inventory(&sources_);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.counter) {
            SetCounter(*step.counter);
        } else {
            RemoveCounter();
        }
        if (step.name_available) {
            computer_name_.Set(L"host1");
        } else {
            computer_name_.Fail();
        }
        // The generation alone cannot tell a failed rebuild from none, as both return 0, so the
        // loads of the sources are counted. The count has to be taken before the refresh.
        const int loads_before = sources_.loads();
        EXPECT_EQ(Refresh(inventory), step.generation);
        EXPECT_EQ(sources_.loads() != loads_before, step.rebuilds);
    }
}

// Here the counter stays at 9 and yet each refresh tries again, unlike the stable 0 in the test
// above, where a rebuild had already succeeded once.
TEST_F(ProcessorInventoryTest, UntilOneRebuildSucceedsEveryRefreshTriesAgain) {
    SetCounter(9);
    computer_name_.Fail();
    CProcessorInventory inventory(&sources_);
    EXPECT_EQ(Refresh(inventory), 0u);
    EXPECT_EQ(Refresh(inventory), 0u);
    // One load for each of the two failed refreshes shows that the second did not just return the
    // 0 of the first.
    EXPECT_EQ(sources_.loads(), 2);
    EXPECT_EQ(inventory.CapabilitiesCount(), 0u);
    EXPECT_EQ(inventory.ChipCount(), 0u);
    computer_name_.Set(L"host1");
    EXPECT_EQ(Refresh(inventory), 2u);
    EXPECT_EQ(inventory.ChipCount(), 1u);
}

TEST_F(ProcessorInventoryTest, HasChangedStoresOnlyADifferentGeneration) {
    SetCounter(3);
    CProcessorInventory inventory(&sources_);
    // HasChanged refreshes by itself, so the lock is held around the whole sequence and the
    // generations cannot move between calls.
    inventory.Lock();
    std::uint32_t held = 0;
    EXPECT_TRUE(inventory.HasChanged(held));
    EXPECT_EQ(held, 2u);
    EXPECT_TRUE(inventory.HasChanged(held));  // the counter is seen for the first time
    EXPECT_EQ(held, 3u);
    EXPECT_FALSE(inventory.HasChanged(held));
    EXPECT_EQ(held, 3u);
    SetCounter(4);
    computer_name_.Fail();
    // A failure counts as a change too: the holder of generation 3 learns that its records are
    // gone and now holds 0.
    EXPECT_TRUE(inventory.HasChanged(held));
    EXPECT_EQ(held, 0u);
    inventory.Unlock();
}

// The processor is the third entry of the table but the first record built. Its names use the 3,
// so sockets that are empty or hold another type still count for numbering, although they get no
// chip, location or processor record.
TEST_F(ProcessorInventoryTest, NamesFollowTheTablePosition) {
    SmbiosTableBuilder table;
    ProcessorSpec empty_socket;
    empty_socket.designation = "";
    empty_socket.populated = false;
    ProcessorSpec other_type;
    other_type.designation = "";
    other_type.processor_type = 4;  // a maths processor
    ProcessorSpec cpu;
    cpu.designation = "";
    table.AddProcessor(empty_socket);
    table.AddProcessor(other_type);
    table.AddProcessor(cpu);
    table.AddEndOfTable();
    sources_.SetTable(table);

    CProcessorInventory inventory(&sources_);
    ASSERT_EQ(Refresh(inventory), 2u);
    ASSERT_EQ(inventory.ChipCount(), 1u);
    ASSERT_EQ(inventory.LocationCount(), 1u);
    ASSERT_EQ(inventory.ProcessorCount(), 1u);
    // The entries keep all three rows of the table; the filtering applies to the records made from
    // them.
    EXPECT_EQ(inventory.ProcessorEntries().size(), 3u);
    EXPECT_EQ(inventory.GetChip(0).Name, L"Processor in socket 3");
    EXPECT_EQ(inventory.GetProcessor(0).DeviceID, L"Proc 3");
    EXPECT_EQ(inventory.GetProcessor(0).Cores.at(0).Name, L"Processor 3 - Core 1");
}

TEST_F(ProcessorInventoryTest, GathersSixteenBitCountsFromTheLastPopulatedPackage) {
    struct Case {
        const char* what;
        std::vector<ProcessorSpec> packages;
        std::uint16_t cores;
        std::uint16_t threads;
        std::uint16_t threads_per_core;
    };
    ProcessorSpec four_by_two;
    four_by_two.core_count = 4;
    four_by_two.thread_count = 8;
    ProcessorSpec big;
    // 260 does not fit the one-byte count of the SMBIOS record, so the value has to come from the
    // two-byte field. Threads per core is then 520 / 260 = 2.
    big.core_count = 260;
    big.core_enabled = 260;
    big.thread_count = 520;
    ProcessorSpec unpopulated_six = four_by_two;
    unpopulated_six.core_count = 6;
    unpopulated_six.thread_count = 12;
    unpopulated_six.populated = false;
    ProcessorSpec no_core_count = four_by_two;
    // With a core count of 0 the division of threads by cores must be skipped; the expected result
    // is 0 while the 8 threads are still reported.
    no_core_count.core_count = 0;
    ProcessorSpec smbios_2_3 = four_by_two;
    // The core count sits at offset 0x23, so a record of this length ends just before it and both
    // counts read as 0.
    smbios_2_3.length = 0x23;
    // The counts describe one package, not the sum. For big followed by four_by_two the result is
    // 4 cores, not 264, and an unpopulated package at the end does not replace the values of the
    // one before it.
    const Case cases[] = {
        {"one package", {four_by_two}, 4, 8, 2},
        {"above 255 the 16-bit fields count", {big}, 260, 520, 2},
        {"an unpopulated socket is not counted", {four_by_two, unpopulated_six}, 4, 8, 2},
        {"the last populated package wins", {big, four_by_two}, 4, 8, 2},
        {"no core count: no threads per core", {no_core_count}, 0, 8, 0},
        {"a table before 2.5 has neither count", {smbios_2_3}, 0, 0, 0},
        {"no package", {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmbiosTableBuilder table;
        for (const ProcessorSpec& p : c.packages) table.AddProcessor(p);
        table.AddEndOfTable();
        sources_.SetTable(table);
        // A new inventory for each row keeps the counts of the row before from showing through,
        // and makes 2 the expected generation.
        CProcessorInventory inventory(&sources_);
        ASSERT_EQ(Refresh(inventory), 2u);
        EXPECT_EQ(inventory.CoresPerPackage(), c.cores);
        EXPECT_EQ(inventory.ThreadCount(), c.threads);
        EXPECT_EQ(inventory.ThreadsPerCore(), c.threads_per_core);
        ASSERT_EQ(inventory.CapabilitiesCount(), 1u);
        EXPECT_EQ(inventory.GetCapabilities(0).NumberOfProcessorCores, c.cores);
        EXPECT_EQ(inventory.GetCapabilities(0).NumberOfHardwareThreads, c.threads);
    }
}

TEST_F(ProcessorInventoryTest, WithoutATableOnlyTheCapabilitiesRecordIsBuilt) {
    sources_.SetNoTable();
    CProcessorInventory inventory(&sources_);
    // A missing table is not a failure: the rebuild succeeds with generation 2, and the
    // capabilities record carries zero counts.
    EXPECT_EQ(Refresh(inventory), 2u);
    EXPECT_EQ(inventory.ChipCount(), 0u);
    EXPECT_EQ(inventory.ProcessorCount(), 0u);
    ASSERT_EQ(inventory.CapabilitiesCount(), 1u);
    const CProcessorCapabilitiesRecord& caps = inventory.GetCapabilities(0);
    EXPECT_EQ(caps.Caption, L"Processor Capabilities - x64");
    EXPECT_EQ(caps.InstanceID, L"ZRX:ZR_ProcessorCapabilities:001");
    EXPECT_EQ(caps.NumberOfProcessorCores, 0);
    EXPECT_EQ(caps.NumberOfHardwareThreads, 0);
    EXPECT_TRUE(caps.RequestedStatesSupported.empty());
    // Of the ten low bits, 0x4 and 0x40 are clear: 0x3FF - 0x44 = 0x3BB.
    EXPECT_EQ(caps.SetMask, 0x3BBu);  // everything but bit 0x4 and MaxElementNameLen
    EXPECT_TRUE(
        EndsWith(caps.ObjectPath,
                 L"\\root\\ZRX:ZR_ProcessorCapabilities.InstanceID=\"ZRX:ZR_ProcessorCapabilities:001\""));
}

// A package of four cores of two threads each.
ProcessorSpec FourCoresOfTwoThreads() {
    ProcessorSpec p;
    p.core_count = 4;
    p.core_enabled = 4;
    p.thread_count = 8;
    return p;
}

// Instance numbers run on across packages, while the numbers in names restart inside each parent.
// The third core of the second package is instance 4 + 3 = 007 but is named "Processor 2 - Core
// 3"; its second thread is instance 6 * 2 + 2 = 014, named "Processor 2 - Core 3 - Thread 2".
TEST_F(ProcessorInventoryTest, TwoPackagesNumberCoresAndThreadsAcrossTheRebuild) {
    SmbiosTableBuilder table;
    ProcessorSpec p = FourCoresOfTwoThreads();
    p.designation = "CPU 1";
    table.AddProcessor(p);
    p.designation = "CPU 2";
    table.AddProcessor(p);
    table.AddEndOfTable();
    sources_.SetTable(table);

    CProcessorInventory inventory(&sources_);
    for (int rebuild = 0; rebuild < 2; ++rebuild) {  // numbers restart with every rebuild
        SCOPED_TRACE(rebuild);
        // The generation grows with each pass, so the check just rules out the 0 of a failure.
        ASSERT_NE(Refresh(inventory), 0u);
        ASSERT_EQ(inventory.ProcessorCount(), 2u);
        // Declared inside the rebuild loop, so the second pass expects the numbering to begin at
        // 001 again.
        int core_instance = 0;
        int thread_instance = 0;
        for (std::size_t pi = 0; pi < 2; ++pi) {
            const CProcessorRecord& proc = inventory.GetProcessor(pi);
            const int p_number = static_cast<int>(pi) + 1;
            // Stops the test before the loop below could index past a shorter list.
            ASSERT_EQ(proc.Cores.size(), 4u);
            EXPECT_EQ(proc.NumberOfEnabledCores, 4);
            for (std::size_t ci = 0; ci < 4; ++ci) {
                const CProcessorCoreRecord& core = proc.Cores[ci];
                const int c_number = static_cast<int>(ci) + 1;
                ++core_instance;
                EXPECT_EQ(core.InstanceID,
                          zr::platform::FormatW(L"ZRX:ZR_ProcessorCore:%03d", core_instance));
                EXPECT_EQ(core.Name, zr::platform::FormatW(L"Processor %d - Core %d", p_number, c_number));
                EXPECT_EQ(core.Description,
                          proc.Description.str() +
                              zr::platform::FormatW(L" (Processor %d - Core %d)", p_number, c_number));
                EXPECT_TRUE(
                    EndsWith(core.ObjectPath, L":ZR_ProcessorCore.InstanceID=\"" + core.InstanceID + L"\""));
                ASSERT_EQ(core.Threads.size(), 2u);
                for (std::size_t ti = 0; ti < 2; ++ti) {
                    const CHardwareThreadRecord& thread = core.Threads[ti];
                    ++thread_instance;
                    EXPECT_EQ(thread.InstanceID,
                              zr::platform::FormatW(L"ZRX:ZR_HardwareThread:%03d", thread_instance));
                    EXPECT_EQ(thread.Name,
                              zr::platform::FormatW(L"Processor %d - Core %d - Thread %d", p_number, c_number,
                                                    static_cast<int>(ti) + 1));
                    EXPECT_EQ(thread.Description, proc.Description + L" (" + thread.Name + L")");
                    EXPECT_EQ(thread.SetMask, 0x8C2Fu);
                    EXPECT_TRUE(EndsWith(thread.ObjectPath,
                                         L":ZR_HardwareThread.InstanceID=\"" + thread.InstanceID + L"\""));
                }
            }
        }
        EXPECT_EQ(core_instance, 8);
        EXPECT_EQ(thread_instance, 16);
    }
}

// A rebuild starts its lists afresh: a smaller table leaves none of the records before.
TEST_F(ProcessorInventoryTest, ARebuildOfFewerPackagesKeepsOnlyItsOwnRecords) {
    // Builds a table of equal packages with two threads per core, so the expected thread total is
    // packages * cores * 2.
    const auto set_table = [this](int packages, std::uint16_t cores) {
        SmbiosTableBuilder table;
        ProcessorSpec p = FourCoresOfTwoThreads();
        p.core_count = p.core_enabled = cores;
        p.thread_count = static_cast<std::uint16_t>(2 * cores);
        for (int i = 0; i < packages; ++i) table.AddProcessor(p);
        table.AddEndOfTable();
        sources_.SetTable(table);
    };
    CProcessorInventory inventory(&sources_);
    set_table(3, 4);
    ASSERT_NE(Refresh(inventory), 0u);
    ASSERT_EQ(inventory.ProcessorCount(), 3u);
    // From 3 * 4 * 2 = 24 threads down to 1 * 2 * 2 = 4, so any record or number left over would
    // show.
    set_table(1, 2);
    ASSERT_NE(Refresh(inventory), 0u);
    EXPECT_EQ(inventory.ChipCount(), 1u);
    EXPECT_EQ(inventory.LocationCount(), 1u);
    EXPECT_EQ(inventory.CapabilitiesCount(), 1u);
    ASSERT_EQ(inventory.ProcessorCount(), 1u);
    const CProcessorRecord& processor = inventory.GetProcessor(0);
    ASSERT_EQ(processor.Cores.size(), 2u);
    ASSERT_EQ(processor.Cores[1].Threads.size(), 2u);
    // The last of four threads is 004; had the numbering gone on from the first table it would be
    // 028.
    EXPECT_EQ(processor.Cores[1].Threads[1].InstanceID, L"ZRX:ZR_HardwareThread:004");
    EXPECT_EQ(inventory.GetCapabilities(0).NumberOfProcessorCores, 2);
}

// The first refresh succeeds so that there are records to lose. The failed one must empty the
// lists instead of leaving the earlier records to be read under generation 0.
TEST_F(ProcessorInventoryTest, WithoutAComputerNameTheRebuildFailsAndNoListIsLeft) {
    CProcessorInventory inventory(&sources_);
    ASSERT_EQ(Refresh(inventory), 2u);
    ASSERT_EQ(inventory.ChipCount(), 1u);
    computer_name_.Fail();
    EXPECT_EQ(Refresh(inventory), 0u);  // counter absent: rebuilt
    EXPECT_EQ(inventory.ChipCount(), 0u);
    EXPECT_EQ(inventory.ProcessorCount(), 0u);
    EXPECT_EQ(inventory.CapabilitiesCount(), 0u);
}

// A text that a record says again (a name that is also the caption, the status of the package in
// every core, thread and cache) is kept once for all of them, and a key or a name that another
// text of the record holds (a key in its path, a name in its description) is kept inside that one.
TEST_F(ProcessorInventoryTest, RecordsShareTheTextsTheyRepeat) {
    SmbiosTableBuilder table;
    table.AddProcessor(FourCoresOfTwoThreads());
    table.AddEndOfTable();
    // The chip on the next line is read from inventory_, so both records must come from the same
    // rebuild; a refresh in between would replace the storage behind proc.
    const CProcessorRecord& proc = Build(table).GetProcessor(0);
    const CProcessorChipRecord& chip = inventory_.GetChip(0);
    // Sharing is proved by address, since equal characters would also match between two separate
    // texts. This one address is the reference for each status text below.
    const void* const status = chip.StatusDescriptions.at(0).storage();
    const auto shares = [](const RecordText& a, const RecordText& b) {
        // Empty texts take no storage, so two of them would have equal null addresses and pass
        // without sharing anything.
        return !a.empty() && a.storage() == b.storage();
    };
    // Plain texts, one byte a character.
    const auto inside = [](const RecordText& part, const RecordText& whole) {
        // The part has to start and end within the bytes of the whole, and the characters at that
        // offset have to be its own. With one byte a character the byte offset is also the
        // character index: a part starting 10 bytes in is compared with substr(10, size). The
        // range tests come first because the offset makes sense only once they hold.
        const auto* at = static_cast<const char*>(part.storage());
        const auto* from = static_cast<const char*>(whole.storage());
        return !part.empty() && at >= from && at + part.size() <= from + whole.size() &&
               whole.str().substr(static_cast<std::size_t>(at - from), part.size()) == part.str();
    };
    EXPECT_TRUE(shares(proc.Caption, chip.Caption));
    EXPECT_TRUE(shares(proc.Name, chip.Caption));
    EXPECT_TRUE(shares(proc.Description, chip.Description));
    EXPECT_EQ(proc.StatusDescriptions.at(0).storage(), status);
    // Pointers rather than copies: a copy made now, after the rebuild, would own its storage and
    // fail the address checks. Caches hang from the processor as well as from its cores, so both
    // levels are gathered.
    std::vector<const CProcessorCacheRecord*> caches;
    for (const CProcessorCacheRecord& cache : proc.Caches) caches.push_back(&cache);
    ASSERT_EQ(proc.Cores.size(), 4u);
    for (const CProcessorCoreRecord& core : proc.Cores) {
        SCOPED_TRACE(core.Name.str());
        EXPECT_TRUE(shares(core.ElementName, core.Caption));
        EXPECT_TRUE(shares(core.Name, core.Caption));
        EXPECT_TRUE(inside(core.Caption, core.Description));
        EXPECT_TRUE(inside(core.InstanceID, core.ObjectPath));
        EXPECT_EQ(core.StatusDescriptions.at(0).storage(), status);
        // The list of codes itself is shared, not just equal in its values.
        EXPECT_EQ(core.OperationalStatus.data(), proc.OperationalStatus.data());
        ASSERT_EQ(core.Threads.size(), 2u);
        for (const CHardwareThreadRecord& thread : core.Threads) {
            EXPECT_TRUE(shares(thread.ElementName, thread.Caption));
            EXPECT_TRUE(shares(thread.Name, thread.Caption));
            EXPECT_TRUE(inside(thread.Caption, thread.Description));
            EXPECT_TRUE(inside(thread.InstanceID, thread.ObjectPath));
            EXPECT_EQ(thread.StatusDescriptions.at(0).storage(), status);
        }
        for (const CProcessorCacheRecord& cache : core.Caches) caches.push_back(&cache);
    }
    // Without this the loop below would pass on a table that gives no caches.
    ASSERT_FALSE(caches.empty());
    for (const CProcessorCacheRecord* cache : caches) {
        SCOPED_TRACE(cache->DeviceID.str());
        EXPECT_TRUE(shares(cache->Description, cache->Caption));
        EXPECT_TRUE(shares(cache->ElementName, cache->Caption));
        EXPECT_TRUE(inside(cache->DeviceID, cache->ObjectPath));
        EXPECT_EQ(cache->StatusDescriptions.at(0).storage(), status);
        EXPECT_EQ(cache->StatusDescriptions.data(), proc.StatusDescriptions.data());
    }
}

// The records of a rebuild live in storage that the next rebuild gives back: what a reader copies
// out of them must own its own, and nothing built outside a rebuild may land there.
TEST_F(ProcessorInventoryTest, CopiesOutOfTheRecordsOutliveTheNextRebuild) {
    // Held in an optional so that the test can destroy the inventory before its last check.
    std::optional<CProcessorInventory> inventory(std::in_place, &sources_);
    ASSERT_EQ(Refresh(*inventory), 2u);
    const CProcessorRecord processor_copy = inventory->GetProcessor(0);
    const CProcessorChipRecord chip_copy = inventory->GetChip(0);
    // Made empty and then assigned, so that copy assignment is covered along with the copy
    // construction above. The caption stands in when the processor has no cores.
    RecordText text_copy;
    text_copy = inventory->GetProcessor(0).Cores.empty() ? inventory->GetProcessor(0).Caption
                                                         : inventory->GetProcessor(0).Cores[0].Name;
    // The expected texts are taken as plain strings before any further rebuild, so they do not
    // depend on the storage under test.
    const std::wstring caption = processor_copy.Caption.str();
    const std::wstring path = chip_copy.ObjectPath.str();
    const std::wstring status = processor_copy.StatusDescriptions.at(0).str();
    const std::wstring text = text_copy.str();
    const auto copies_hold_their_texts = [&] {
        EXPECT_EQ(processor_copy.Caption, caption);
        EXPECT_EQ(processor_copy.StatusDescriptions, std::vector<std::wstring>{status});
        EXPECT_EQ(chip_copy.ObjectPath, path);
        EXPECT_EQ(text_copy, text);
    };
    // These rebuilds use the same table and write the same texts again, so a copy that still
    // pointed into the old storage could go on looking right. The changed table further down
    // removes that chance.
    for (int rebuild = 0; rebuild < 3; ++rebuild) ASSERT_NE(Refresh(*inventory), 0u);
    copies_hold_their_texts();
    EXPECT_EQ(inventory->GetChip(0).ObjectPath, path);
    // Another processor in the table: the next rebuilds write other texts where these were.
    SmbiosTableBuilder table;
    ProcessorSpec p;
    p.family = 0x0B;
    table.AddProcessor(p);
    table.AddEndOfTable();
    sources_.SetTable(table);
    for (int rebuild = 0; rebuild < 2; ++rebuild) ASSERT_NE(Refresh(*inventory), 0u);
    // Confirms that the other family really changed the text; otherwise the check after it would
    // prove no more than the first one did.
    EXPECT_NE(inventory->GetChip(0).ObjectPath, path);
    copies_hold_their_texts();
    inventory.reset();  // its storage goes with it
    copies_hold_their_texts();
}

}  // namespace
}  // namespace zr::inventory
