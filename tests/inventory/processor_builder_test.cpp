/*
 * Checks the processor records, with their cores and caches, that an inventory rebuild makes from
 * SMBIOS tables. Most tests vary one ProcessorSpec, turn it into a table with OnePackage and read
 * processor 0 after Build. Processor data comes from several places: the structure, the chip
 * record built from it, an optional OEM record, the operating system architecture and the
 * fixture's computer name and CPUID dump. The last test bypasses the inventory and calls
 * BuildProcessor with a context that has no capabilities record.
 */
#include "inventory/processor_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/processor_inventory.h"
#include "tests/inventory/inventory_fixture.h"

namespace zr::inventory {
namespace {

using zr::test::EndsWith;
using zr::tools::OemProcessorSpec;
using zr::tools::ProcessorSpec;
using zr::tools::SmbiosTableBuilder;

class ProcessorBuilderTest : public zr::test::InventoryTest {
  protected:
    // Adds the end marker too, so the returned table is complete and nothing should be added after
    // it.
    static SmbiosTableBuilder OnePackage(const ProcessorSpec& p) {
        SmbiosTableBuilder table;
        table.AddProcessor(p);
        table.AddEndOfTable();
        return table;
    }
};

TEST_F(ProcessorBuilderTest, CpuStatusFromTheSmbiosStatus) {
    // Covers the values 0 to 7. Enabled (1) and idle (4) both map to 1, 2 and 3 keep their number,
    // and the rest become 7.
    const std::pair<std::uint8_t, std::uint16_t> cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 1},
                                                            {0, 7}, {5, 7}, {6, 7}, {7, 7}};
    for (const auto& [smbios, cim] : cases) {
        SCOPED_TRACE(static_cast<int>(smbios));
        ProcessorSpec p;
        p.cpu_status = smbios;
        EXPECT_EQ(Build(OnePackage(p)).GetProcessor(0).CPUStatus, cim);
    }
}

TEST_F(ProcessorBuilderTest, WidthsAndCharacteristicsFromTheOperatingSystemArchitecture) {
    struct Case {
        WORD architecture;
        bool widths;
        std::uint16_t width;
        std::vector<std::uint16_t> characteristics;
    };
    // The order of the characteristics matters, since the lists are compared element by element.
    // For ARM64 the two width flags stay clear, while the characteristics flag is still set with
    // an empty list.
    const Case cases[] = {
        {PROCESSOR_ARCHITECTURE_INTEL, true, 32, {3}},
        {PROCESSOR_ARCHITECTURE_IA64, true, 64, {2}},
        {PROCESSOR_ARCHITECTURE_AMD64, true, 64, {3, 2}},
        {PROCESSOR_ARCHITECTURE_ARM64, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.architecture);
        // Takes the place of the fixture's AMD64 setting for this pass of the loop, and has to
        // exist before Build runs.
        zr::platform::ScopedArchitectureOverride arch(c.architecture);
        const CProcessorRecord& proc = Build(OnePackage(ProcessorSpec{})).GetProcessor(0);
        EXPECT_EQ((proc.SetMask & processor_flags::kAddressWidth) != 0, c.widths);
        EXPECT_EQ((proc.SetMask & processor_flags::kDataWidth) != 0, c.widths);
        EXPECT_EQ(proc.AddressWidth, c.width);
        EXPECT_EQ(proc.DataWidth, c.width);
        EXPECT_NE(proc.SetMask & processor_flags::kCharacteristics, 0u);
        EXPECT_EQ(proc.Characteristics, c.characteristics);
        for (const CProcessorCoreRecord& core : proc.Cores)
            EXPECT_EQ(core.Characteristics, c.characteristics);
    }
}

TEST_F(ProcessorBuilderTest, ValuesCopiedFromTheStructureAndTheChip) {
    ProcessorSpec p;
    p.family = 0xB3;
    // The three speeds differ, so a value copied from the wrong field would show.
    p.current_speed = 2400;
    p.max_speed = 3600;
    p.external_clock = 100;
    const CProcessorInventory& inv = Build(OnePackage(p));
    const CProcessorRecord& proc = inv.GetProcessor(0);
    const CProcessorChipRecord& chip = inv.GetChip(0);
    EXPECT_EQ(proc.DeviceID, L"Proc 1");
    EXPECT_EQ(proc.Family, 0xB3);
    EXPECT_EQ(proc.CurrentClockSpeed, 2400u);
    EXPECT_EQ(proc.MaxClockSpeed, 3600u);
    EXPECT_EQ(proc.ExternalBusClockSpeed, 100u);
    EXPECT_EQ(proc.Caption, chip.Caption);
    EXPECT_EQ(proc.Name, chip.Caption);
    EXPECT_EQ(proc.ElementName, chip.Caption);
    EXPECT_EQ(proc.EnabledState, 2);
    EXPECT_EQ(proc.StatusDescriptions, chip.StatusDescriptions);
    // Everything the builder fills: the four-key class puts these and nothing else.
    EXPECT_EQ(proc.SetMask, 0x109E3DFAu);
    // The key properties are expected in alphabetical order, and SystemName is the name the
    // fixture gives the machine.
    EXPECT_TRUE(EndsWith(proc.ObjectPath,
                         L"\\root\\ZRX:ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"Proc 1\","
                         L"SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"host1\""));
}

TEST_F(ProcessorBuilderTest, ACoreAndThreadLayoutDecidesTheCoreRecords) {
    struct Case {
        const char* what;
        std::uint16_t cores;
        std::uint16_t enabled;
        std::uint16_t threads;
        std::size_t core_records;
        std::size_t threads_per_core;
        std::uint16_t enabled_cores;
    };
    // Core records follow the core count, not the enabled count, and threads are divided evenly: 4
    // threads on 2 cores give 2 per core. One core with one thread gets no core record at all. The
    // last row has 300 enabled cores but still two records, because 300 does not fit the one-byte
    // count and only NumberOfEnabledCores takes it from the wider field.
    const Case cases[] = {
        {"one core one thread: no cores", 1, 1, 1, 0, 0, 1},
        {"one core two threads", 1, 1, 2, 1, 2, 1},
        {"two cores of one thread, one enabled", 2, 1, 2, 2, 1, 1},
        {"more than 255 enabled cores come from the 16-bit field", 2, 300, 4, 2, 2, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessorSpec p;
        p.core_count = c.cores;
        p.core_enabled = c.enabled;
        p.thread_count = c.threads;
        const CProcessorRecord& proc = Build(OnePackage(p)).GetProcessor(0);
        ASSERT_EQ(proc.Cores.size(), c.core_records);
        for (const CProcessorCoreRecord& core : proc.Cores)
            EXPECT_EQ(core.Threads.size(), c.threads_per_core);
        EXPECT_EQ(proc.NumberOfEnabledCores, c.enabled_cores);
    }
}

TEST_F(ProcessorBuilderTest, BootstrapOnlyForTheFirstCoreOfAPackageWithAnOemRecord) {
    SmbiosTableBuilder table;
    ProcessorSpec p;
    p.core_count = 2;
    p.core_enabled = 2;
    p.thread_count = 2;
    // The handles are kept to tie an OEM record to each of the first two packages. The third gets
    // none, so its handle is not needed.
    const std::uint16_t first = table.AddProcessor(p);
    const std::uint16_t second = table.AddProcessor(p);
    table.AddProcessor(p);
    OemProcessorSpec boot;
    boot.processor_handle = first;
    boot.flags = 1;
    table.AddOemProcessorRecord(boot);
    OemProcessorSpec not_boot;
    not_boot.processor_handle = second;
    not_boot.flags = 0;
    table.AddOemProcessorRecord(not_boot);
    table.AddEndOfTable();
    const CProcessorInventory& inv = Build(table);
    ASSERT_EQ(inv.ProcessorCount(), 3u);
    struct Expect {
        bool set;
        bool core1;
        bool core2;
    };
    // One row per package. With a record both cores carry the flag, but only core 0 can be true,
    // and only if bit 0 of the record's flags is set. Without a record the flag is absent, which
    // differs from a Bootstrap that is set and false.
    const Expect expected[] = {{true, true, false}, {true, false, false}, {false, false, false}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const CProcessorRecord& proc = inv.GetProcessor(i);
        ASSERT_EQ(proc.Cores.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ((proc.Cores[c].SetMask & core_flags::kBootstrap) != 0, expected[i].set);
            EXPECT_EQ(proc.Cores[c].Bootstrap, c == 0 ? expected[i].core1 : expected[i].core2);
        }
    }
}

TEST_F(ProcessorBuilderTest, ComputerNameIsEscapedInPaths) {
    // A quote or backslash in the name would break the quoted key value, so each gets a backslash
    // in front: odd"host\x is written as odd\"host\\x.
    computer_name_.Set(L"odd\"host\\x");
    const CProcessorRecord& proc = Build(OnePackage(ProcessorSpec{})).GetProcessor(0);
    EXPECT_TRUE(EndsWith(proc.ObjectPath, L",SystemName=\"odd\\\"host\\\\x\""));
    // Stops the test before index 0 is read from an empty list. The cache path carries the system
    // name as well and needs the same escaping.
    ASSERT_FALSE(proc.Caches.empty());
    EXPECT_TRUE(EndsWith(proc.Caches[0].ObjectPath, L",SystemName=\"odd\\\"host\\\\x\""));
}

TEST_F(ProcessorBuilderTest, NoCapabilitiesRecordNoProcessor) {
    SmbiosTableBuilder table = OnePackage(ProcessorSpec{});
    // The fake source is used here only to turn the table into entries; no refresh takes place.
    sources_.SetTable(table);
    std::vector<zr::smbios::SmbiosProcessorEntry> entries;
    ASSERT_TRUE(sources_.LoadProcessorEntries(&entries));
    CProcessorChipRecord chip;
    CProcessorRecord proc;
    RebuildContext context;  // no capabilities record
    const PackageInput package{0, entries[0], nullptr, zr::smbios::LocatePackage(0, entries[0], nullptr)};
    // The entry itself is usable and the chip record is just default-constructed. The result must
    // be false, so a caller has to supply the capabilities record in the context first.
    EXPECT_FALSE(BuildProcessor(context, package, chip, &proc));
}

}  // namespace
}  // namespace zr::inventory
