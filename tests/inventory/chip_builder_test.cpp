/*
 * Feeds built SMBIOS tables through the inventory and checks the chip, location and processor
 * records that come out. Most tests fill a ProcessorSpec, add it and the end marker to a table,
 * and hand that to the fixture's Build, which refreshes the shared inventory_ and returns it.
 * Index 0 of the chips, locations and processors then describes the same package. Since each Build
 * works on that one inventory_, the record references are taken anew after it. The last test calls
 * BuildChip directly to see its result when no computer name can be had.
 */
#include "inventory/chip_builder.h"

#include <gtest/gtest.h>

#include <optional>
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

using ChipBuilderTest = zr::test::InventoryTest;

TEST_F(ChipBuilderTest, SlotAndSocketFromTheDesignationOrTheOemRecord) {
    struct Case {
        const char* designation;
        std::optional<OemProcessorSpec> oem;
        std::uint16_t slot;
        std::uint16_t socket;
        const wchar_t* name;
        const wchar_t* position;
        const wchar_t* location_text;
    };
    auto oem = [](std::uint8_t slot, std::uint8_t socket) {
        OemProcessorSpec s;
        s.slot = slot;
        s.socket = socket;
        return s;
    };
    // Without an OEM record the designation decides: "PROC 2" gives socket 2, "CPU 1" gives slot
    // 1, and "Socket A", which has no number, falls back to socket 1. With a record the
    // designation is ignored and a 0xFF byte counts as 0, so "PROC 2" with (3, 0xFF) becomes slot
    // 3, socket 0. Name and position leave out a part that is 0, join two nonzero parts as "2:1",
    // and show socket 0 when both are 0. The location text shows both numbers in every row.
    const Case cases[] = {
        {"PROC 2", std::nullopt, 0, 2, L"Processor in socket 2", L"2", L"Slot: 0 Socket: 2"},
        {"CPU 1", std::nullopt, 1, 0, L"Processor in slot 1", L"1", L"Slot: 1 Socket: 0"},
        {"SLOT 2 Proc 1", std::nullopt, 2, 1, L"Processor in slot 2 socket 1", L"2:1", L"Slot: 2 Socket: 1"},
        {"Socket A", std::nullopt, 0, 1, L"Processor in socket 1", L"1", L"Slot: 0 Socket: 1"},
        {"", std::nullopt, 0, 1, L"Processor in socket 1", L"1", L"Slot: 0 Socket: 1"},
        {"PROC 2", oem(3, 0xFF), 3, 0, L"Processor in slot 3", L"3", L"Slot: 3 Socket: 0"},
        {"PROC 2", oem(0xFF, 0xFF), 0, 0, L"Processor in socket 0", L"0", L"Slot: 0 Socket: 0"},
        {"CPU 7", oem(1, 2), 1, 2, L"Processor in slot 1 socket 2", L"1:2", L"Slot: 1 Socket: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.designation + std::string(c.oem ? " with OEM record" : ""));
        SmbiosTableBuilder table;
        ProcessorSpec p;
        p.designation = c.designation;
        const std::uint16_t handle = table.AddProcessor(p);
        if (c.oem) {
            OemProcessorSpec o = *c.oem;
            // The record is tied to its processor by the handle that AddProcessor returned, so
            // this can only be filled in after that call.
            o.processor_handle = handle;
            // Any value but 0 would do: it has to differ from the ChipId of 0 expected without a
            // record.
            o.chip_id = 7;
            table.AddOemProcessorRecord(o);
        }
        table.AddEndOfTable();
        CProcessorInventory& inv = Build(table);
        ASSERT_EQ(inv.ChipCount(), 1u);
        const CProcessorChipRecord& chip = inv.GetChip(0);
        const CProcessorLocationRecord& loc = inv.GetLocation(0);
        EXPECT_EQ(chip.Slot, c.slot);
        EXPECT_EQ(chip.Socket, c.socket);
        EXPECT_EQ(chip.ChipId, c.oem ? 7 : 0);
        EXPECT_EQ(inv.GetProcessor(0).ChipId, chip.ChipId);
        EXPECT_EQ(chip.Name, c.name);
        EXPECT_EQ(chip.Caption, c.name);
        EXPECT_EQ(chip.ElementName, c.name);
        EXPECT_EQ(chip.Tag, std::wstring(L"Intel(R) Xeon(TM) Processor (") + c.location_text + L")");
        EXPECT_EQ(loc.Name, c.name);
        EXPECT_EQ(loc.PhysicalPosition, c.position);
        EXPECT_EQ(loc.ElementLocationTag, c.position);
        // The socket comes first here, the reverse of the slot-first order in PhysicalPosition.
        EXPECT_EQ(loc.LocationInformation,
                  (std::vector<std::wstring>{std::to_wstring(c.socket), std::to_wstring(c.slot)}));
        EXPECT_EQ(loc.LocationInfoDesc, (std::vector<std::uint16_t>{4, 0}));
        EXPECT_EQ(loc.ElementLocationTagDesc, 14);
        EXPECT_TRUE(EndsWith(chip.ObjectPath,
                             L"\\root\\ZRX:ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\",Tag=\"" +
                                 chip.Tag + L"\""));
        EXPECT_TRUE(EndsWith(loc.ObjectPath, std::wstring(L"\\root\\ZRX:ZR_ProcessorLocation.Name=\"") +
                                                 c.name + L"\",PhysicalPosition=\"" + c.position + L"\""));
    }
}

TEST_F(ChipBuilderTest, StatusTable) {
    struct Case {
        std::uint8_t cpu_status;
        bool powered_on;
        std::uint16_t health;
        std::vector<std::uint16_t> operational;
        std::vector<std::wstring> descriptions;
    };
    const std::wstring ok = L"Processor-module status OK";
    // Statuses 1 and 4 both count as running. Status 2 is off but keeps health 5, and its two
    // operational values go with two descriptions in the same order. Status 3 gets health 25, and
    // the remaining values tried, 0, 5 and 7, share the unknown result. The texts say slot 1,
    // socket 0 because the spec keeps its default designation.
    const Case cases[] = {
        {1, true, 5, {2}, {ok}},
        {4, true, 5, {2}, {ok}},
        {2,
         false,
         5,
         {2, 10},
         {ok, L"Processor-module in Slot: 1 Socket: 0 disabled by User via BIOS Setup"}},
        {3, false, 25, {6}, {L"Processor-module in Slot: 1 Socket: 0 disabled By BIOS (POST Error)"}},
        {0, false, 0, {0}, {L"Processor-module status unknown."}},
        {5, false, 0, {0}, {L"Processor-module status unknown."}},
        {7, false, 0, {0}, {L"Processor-module status unknown."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cpu_status));
        SmbiosTableBuilder table;
        ProcessorSpec p;
        p.cpu_status = c.cpu_status;
        table.AddProcessor(p);
        table.AddEndOfTable();
        const CProcessorChipRecord& chip = Build(table).GetChip(0);
        EXPECT_EQ(chip.PoweredOn, c.powered_on);
        EXPECT_EQ(chip.HealthState, c.health);
        EXPECT_EQ(chip.OperationalStatus, c.operational);
        EXPECT_EQ(chip.StatusDescriptions, c.descriptions);
        // Build returned inventory_ itself, so this is the processor of the package that chip
        // describes. It must carry the same status and health as its chip.
        const CProcessorRecord& proc = inventory_.GetProcessor(0);
        EXPECT_EQ(proc.OperationalStatus, c.operational);
        EXPECT_EQ(proc.HealthState, c.health);
    }
}

TEST_F(ChipBuilderTest, ALogFindingMarksOnlyTheFirstPackageWithItsKey) {
    SmbiosTableBuilder table;
    ProcessorSpec p;
    p.designation = "CPU 1";
    table.AddProcessor(p);
    table.AddProcessor(p);
    ProcessorSpec other;
    other.designation = "CPU 2";
    table.AddProcessor(other);
    table.AddEndOfTable();
    // Keys are (slot, socket). Both "CPU 1" packages have the key (1, 0), yet the finding is spent
    // on the first and the second stays OK. "CPU 2" is (2, 0), so the finding (2, 5) matches no
    // package.
    sources_.SetFailedPackages({{1, 0}, {2, 5}});
    CProcessorInventory& inv = Build(table);
    ASSERT_EQ(inv.ChipCount(), 3u);
    const std::wstring fail = L"Processor-module is degraded, it is predicted to Fail";
    const CProcessorChipRecord& degraded = inv.GetChip(0);
    EXPECT_FALSE(degraded.PoweredOn);
    EXPECT_EQ(degraded.HealthState, 20);
    // Two status values need two descriptions, so the same text is expected twice below.
    EXPECT_EQ(degraded.OperationalStatus, (std::vector<std::uint16_t>{3, 5}));
    EXPECT_EQ(degraded.StatusDescriptions, (std::vector<std::wstring>{fail, fail}));
    for (std::size_t i : {1u, 2u}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(inv.GetChip(i).PoweredOn);
        EXPECT_EQ(inv.GetChip(i).OperationalStatus, (std::vector<std::uint16_t>{2}));
    }
}

TEST_F(ChipBuilderTest, DescriptionWithSpeedAndSignature) {
    struct Case {
        std::uint16_t speed;
        const wchar_t* text;
    };
    // Speeds under 1000 stay in MHz. From 1000 on the value is divided by 1000 and trailing zeros
    // are dropped: 2400 becomes 2.4, 3000 becomes 3 and 2666 keeps all its digits.
    const Case cases[] = {{2400, L"2.4 GHz"}, {3000, L"3 GHz"},  {800, L"800 MHz"},   {0, L"0 MHz"},
                          {1000, L"1 GHz"},   {999, L"999 MHz"}, {2666, L"2.666 GHz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        SmbiosTableBuilder table;
        ProcessorSpec p;
        p.current_speed = c.speed;
        // The low digit 2 is the stepping. The extended model 3 goes in front of the base model
        // 0xF, which gives 0x3F, or 63 in the decimal text.
        p.signature = 0x000306F2;  // family 6, model 0x3F, stepping 2
        table.AddProcessor(p);
        table.AddEndOfTable();
        const CProcessorChipRecord& chip = Build(table).GetChip(0);
        const std::wstring expected =
            std::wstring(L"Intel(R) Xeon(TM) Processor ") + c.text + L" (x64 Family 6 Model 63 Stepping 2)";
        EXPECT_EQ(chip.Description, expected);
        EXPECT_EQ(inventory_.GetLocation(0).Description, expected);
        EXPECT_EQ(inventory_.GetProcessor(0).Description, expected);
    }
    SmbiosTableBuilder table;
    ProcessorSpec p;
    // Base family 0xF adds the extended family: 15 + 10 = 25. The extended model is 0, so the
    // model stays 1.
    p.signature = 0x00A00F11;  // extended family 0xA, base 0xF; model 0x01
    p.family = 0x00;           // not in the family table
    table.AddProcessor(p);
    table.AddEndOfTable();
    const CProcessorChipRecord& chip = Build(table).GetChip(0);
    EXPECT_EQ(chip.Description, L"Unknown 2.4 GHz (x64 Family 25 Model 1 Stepping 1)");
    EXPECT_EQ(chip.Model, L"Model 1");
    EXPECT_EQ(chip.ProcessorChipRevision, L"Stepping 1");
    EXPECT_EQ(chip.Version, L"Model 1 Stepping 1");
}

TEST_F(ChipBuilderTest, OptionalStringsAndFru) {
    struct Case {
        const char* what;
        std::uint8_t upgrade;
        std::string manufacturer;
        std::string part;
        std::uint8_t length;
        bool fru;
        bool has_manufacturer;
        bool has_part;
    };
    // Among these upgrade values only 6 makes the chip not replaceable. A length of 0x22 covers
    // offsets 0 to 0x21, which leaves out the part number's string index at 0x22; the manufacturer
    // sits earlier and is still read.
    const Case cases[] = {
        {"upgrade none", 6, "Intel", "P1", 0x30, false, true, true},
        {"upgrade other", 1, "Intel", "P1", 0x30, true, true, true},
        {"upgrade unknown", 2, "", "", 0x30, true, false, false},
        {"too short for a part number", 0x2B, "Intel", "P1", 0x22, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmbiosTableBuilder table;
        ProcessorSpec p;
        p.upgrade = c.upgrade;
        p.manufacturer = c.manufacturer;
        p.part_number = c.part;
        p.length = c.length;
        table.AddProcessor(p);
        table.AddEndOfTable();
        const CProcessorChipRecord& chip = Build(table).GetChip(0);
        EXPECT_EQ(chip.CanBeFRUed, c.fru);
        EXPECT_EQ((chip.SetMask & chip_flags::kManufacturer) != 0, c.has_manufacturer);
        EXPECT_EQ((chip.SetMask & chip_flags::kPartNumber) != 0, c.has_part);
        if (c.has_part) {
            EXPECT_EQ(chip.PartNumber, L"P1");
        }
        // CanBeFRUed, Caption, Description, ElementName, HealthState, Model, Name, OperationalStatus,
        // PoweredOn, ProcessorChipRevision, RemovalConditions, StatusDescriptions, Tag and Version.
        const std::uint32_t always = 0x9859C2F;
        // The two optional bits are masked out, so every row must leave the same fourteen bits,
        // one for each field named above. A field that the builder starts to set in all cases
        // needs its bit added to the constant.
        EXPECT_EQ(chip.SetMask & ~(chip_flags::kManufacturer | chip_flags::kPartNumber), always);
        EXPECT_EQ(chip.RemovalConditions, 3);
    }
}

TEST_F(ChipBuilderTest, WithoutAComputerNameBothPathsStayEmpty) {
    SmbiosTableBuilder table;
    table.AddProcessor(ProcessorSpec{});
    table.AddEndOfTable();
    sources_.SetTable(table);
    zr::inventory::FailedPackageSet failed;
    std::vector<zr::smbios::SmbiosProcessorEntry> entries;
    ASSERT_TRUE(sources_.LoadProcessorEntries(&entries));
    // From here on the name lookup fails. Build is not used because it expects a refresh to return
    // a generation other than 0.
    computer_name_.Fail();
    CProcessorChipRecord chip;
    CProcessorLocationRecord location;
    RebuildContext context;
    // The null OEM record makes LocatePackage work from the designation alone, as for a table
    // without such records.
    const PackageInput package{0, entries[0], nullptr, zr::smbios::LocatePackage(0, entries[0], nullptr)};
    EXPECT_FALSE(BuildChip(context, package, &failed, &chip, &location));
    EXPECT_TRUE(chip.ObjectPath.empty());
    EXPECT_TRUE(location.ObjectPath.empty());
    // The tag is made without the computer name, so it is filled even though the call reports
    // failure. A false result therefore does not mean an untouched record.
    EXPECT_FALSE(chip.Tag.empty());
}

}  // namespace
}  // namespace zr::inventory
