/*
 * Checks how structures are found in an SMBIOS table and how processor data is read from them.
 * Most tests build a table with SmbiosTableBuilder, hand it to a test table object and then query
 * it through FindStructure, LoadProcessorEntries or FindOemProcessorRecord; the string, count and
 * designation helpers are also tested on plain values. FindStructure's capacity goes in as the
 * buffer size and comes back as the bytes copied, so it has to be set again before the next call.
 * The malformed tables at the end pin down where a walk must stop.
 */
#include "smbios/smbios_structures.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>

#include "platform/text.h"
#include "tests/smbios/smbios_test_table.h"

namespace zr::smbios {
namespace {

using test::GivenTable;
using test::ScopedTestTable;
using zr::tools::OemProcessorSpec;
using zr::tools::ProcessorSpec;
using zr::tools::SmbiosTableBuilder;

// The other fields keep the defaults of ProcessorSpec, so a test names only what it is about.
ProcessorSpec Named(const std::string& designation) {
    ProcessorSpec spec;
    spec.designation = designation;
    return spec;
}

// Socket designations in table order. A failed load gives the marker "(no table)", so it can't be
// mistaken for a loaded table that has no processors.
std::vector<std::wstring> Designations(CSmbiosTable& table) {
    std::vector<SmbiosProcessorEntry> entries;
    std::vector<std::wstring> names;
    if (!LoadProcessorEntries(table, &entries)) return {L"(no table)"};
    for (const auto& e : entries) names.push_back(GetString(e.Byte(kProcSocketDesignation), e.strings));
    return names;
}

TEST(FindStructure, WithoutATableEveryLookupFails) {
    // The driver answers but holds no entry point: no table, and no fall-back to WMI.
    ScopedTestTable table;
    // 1 MiB of zeros takes in the whole window from 0xF0000 to 0xFFFFF that is scanned for the
    // anchor, so the scan can be read but finds nothing.
    table.SetDeviceImage(std::vector<std::uint8_t>(0x100000, 0));
    std::uint8_t buffer[12] = {};
    std::uint8_t capacity = sizeof buffer;
    StringList strings;
    EXPECT_FALSE(FindStructure(table.Table(), 4, 0, buffer, &capacity, &strings));
    std::vector<SmbiosProcessorEntry> entries;
    EXPECT_FALSE(LoadProcessorEntries(table.Table(), &entries));
    OemProcessorRecord record;
    // 0x0400 is the handle the builder gives to its first processor, so the lookup fails for want
    // of a table and not because of an odd handle.
    EXPECT_FALSE(FindOemProcessorRecord(table.Table(), 0x0400, &record, &strings));
}

// The walk is bounded by the size of the table, not by the type 127 structure: "CPU 2" behind it
// must still be listed.
TEST(FindStructure, StructuresAfterTheEndOfTableStructureAreStillFound) {
    GivenTable table;
    SmbiosTableBuilder builder;
    builder.AddProcessor(Named("CPU 1"));
    builder.AddEndOfTable();
    builder.AddProcessor(Named("CPU 2"));
    table.UseBuilder(builder);
    EXPECT_EQ(Designations(table.Table()), (std::vector<std::wstring>{L"CPU 1", L"CPU 2"}));
}

TEST(FindStructure, AStructureWithoutStringsHasOnlyTheEmptyString) {
    GivenTable table;
    SmbiosTableBuilder builder;
    // Type 32, length 11, handle 0x0E00, and seven data bytes. Without strings the formatted area
    // is followed directly by two NULs.
    builder.AddRaw({32, 11, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0}, {});  // system boot, no strings
    builder.AddProcessor(Named("Socket A"));
    table.UseBuilder(builder);

    std::uint8_t buffer[32] = {};
    std::uint8_t capacity = sizeof buffer;
    // Filled beforehand to show that the list is replaced and not appended to.
    StringList strings{L"stale"};
    ASSERT_TRUE(FindStructure(table.Table(), 32, 0, buffer, &capacity, &strings));
    EXPECT_EQ(capacity, 11);
    EXPECT_EQ(strings, StringList{L""});
    // The next structure is found only if the walk steps over both NULs of the empty string-set.
    EXPECT_EQ(Designations(table.Table()), std::vector<std::wstring>{L"Socket A"});
}

// Instances are counted per type from 0: instance 1 of type 4 is "P1", although a structure of
// type 0x11 lies between the two processors.
TEST(FindStructure, CopiesAtMostTheCapacityAndCountsTheInstances) {
    GivenTable table;
    SmbiosTableBuilder builder;
    builder.AddProcessor(Named("P0"));
    builder.AddRaw({0x11, 6, 0x00, 0x11, 0xAA, 0xBB}, {"one", "two"});
    builder.AddProcessor(Named("P1"));
    table.UseBuilder(builder);

    std::uint8_t buffer[8] = {};
    std::uint8_t capacity = 4;
    StringList strings;
    ASSERT_TRUE(FindStructure(table.Table(), 4, 1, buffer, &capacity, &strings));
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(buffer[0], 4);
    // The handle is little-endian at offsets 2 and 3: 0x01 and 0x04 make 0x0401, the second
    // processor's.
    EXPECT_EQ(buffer[2] | (buffer[3] << 8), 0x0401);
    // Byte 4 of a processor structure is the number of its designation string, here 1, so a copy
    // that went too far would show.
    EXPECT_EQ(buffer[4], 0) << "nothing beyond the capacity is copied";
    // The strings are read in full even though the copy ended within the formatted area.
    EXPECT_EQ(GetString(1, strings), L"P1");

    // The call before lowered the capacity to 4, so it is set back to 8. The structure has 6
    // bytes, and the smaller of the two numbers comes back.
    capacity = sizeof buffer;
    ASSERT_TRUE(FindStructure(table.Table(), 0x11, 0, buffer, &capacity, &strings));
    EXPECT_EQ(capacity, 6);
    // String numbers start at 1, so index 0 of the list holds the empty string that stands for "no
    // string".
    EXPECT_EQ(strings, (StringList{L"", L"one", L"two"}));
    capacity = sizeof buffer;
    // Only instances 0 and 1 of type 4 exist, and type 0x12 doesn't occur at all.
    EXPECT_FALSE(FindStructure(table.Table(), 4, 2, buffer, &capacity, &strings));
    EXPECT_FALSE(FindStructure(table.Table(), 0x12, 0, buffer, &capacity, &strings));
}

// A string number comes from the table and may be any byte, so 3, one past this list, and 255, the
// largest byte, must give an empty string and not read outside the list.
TEST(GetString, IndexZeroAndIndexesPastTheListAreEmpty) {
    const StringList strings{L"", L"a", L"b"};
    EXPECT_EQ(GetString(0, strings), L"");
    EXPECT_EQ(GetString(2, strings), L"b");
    EXPECT_EQ(GetString(3, strings), L"");
    EXPECT_EQ(GetString(255, strings), L"");
}

// In 0x23 bytes the part number at offset 0x22 is the last field there is. The core count at 0x23
// would be the first byte beyond, so it and the other counts must read as 0.
TEST(LoadProcessorEntries, AnSmbios23StructureCopies35BytesAndReadsNoCounts) {
    GivenTable table;
    SmbiosTableBuilder builder;
    ProcessorSpec spec = Named("CPU 1");
    spec.length = 0x23;
    spec.part_number = "PN-23";
    builder.AddProcessor(spec);
    builder.AddRaw({0x7E, 4, 0x00, 0x0F}, {});  // a byte 0x7E right after would be read as a count
    table.UseBuilder(builder);

    std::vector<SmbiosProcessorEntry> entries;
    ASSERT_TRUE(LoadProcessorEntries(table.Table(), &entries));
    ASSERT_EQ(entries.size(), 1u);
    const SmbiosProcessorEntry& e = entries[0];
    EXPECT_EQ(e.Length(), 0x23);
    EXPECT_EQ(GetString(e.Byte(kProcPartNumber), e.strings), L"PN-23");
    // The rest of the entry stays zero, which shows that nothing behind the structure was copied
    // along.
    for (std::size_t i = 0x23; i < e.formatted.size(); ++i) EXPECT_EQ(e.formatted[i], 0) << i;
    EXPECT_EQ(e.CoreCount(), 0);
    EXPECT_EQ(e.CoreEnabled(), 0);
    EXPECT_EQ(e.ThreadCount(), 0);
}

// A byte holds a count up to 254; 0xFF refers to the 16-bit field. "CPU 1" mixes both: 192 cores
// fit the byte, 384 threads don't. For "CPU 2" all three counts, 300, 290 and 600, come from the
// 16-bit fields.
TEST(LoadProcessorEntries, PackagesAbove255CoresAndThreadsUseThe16BitCounts) {
    GivenTable table;
    SmbiosTableBuilder builder;
    ProcessorSpec big = Named("CPU 1");
    big.core_count = 192;
    big.core_enabled = 192;
    big.thread_count = 384;
    builder.AddProcessor(big);
    ProcessorSpec bigger = Named("CPU 2");
    bigger.core_count = 300;
    bigger.core_enabled = 290;
    bigger.thread_count = 600;
    builder.AddProcessor(bigger);
    table.UseBuilder(builder);

    std::vector<SmbiosProcessorEntry> entries;
    ASSERT_TRUE(LoadProcessorEntries(table.Table(), &entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].CoreCount(), 192);
    EXPECT_EQ(entries[0].ThreadCount(), 384);
    EXPECT_EQ(entries[0].Byte(kProcThreadCount), 0xFF);
    EXPECT_EQ(entries[1].CoreCount(), 300);
    EXPECT_EQ(entries[1].CoreEnabled(), 290);
    EXPECT_EQ(entries[1].ThreadCount(), 600);
}

// Entries are filled by hand here, so that the length and the two widths of a count can be
// combined freely, including pairs that contradict each other.
TEST(SmbiosProcessorEntry, CountsTakeThe16BitFieldOnlyFor0xFFAndALongEnoughStructure) {
    struct Case {
        const char* name;
        std::uint8_t length;
        std::uint8_t count8;
        std::uint16_t count16;
        std::uint16_t core_count;
        std::uint16_t thread_count;
    };
    const Case cases[] = {
        {"8-bit count below 0xFF wins over a 16-bit zero", 0x30, 8, 0, 8, 8},
        {"8-bit count below 0xFF wins over a differing 16-bit one", 0x30, 8, 500, 8, 8},
        {"0xFF with the 16-bit fields present", 0x30, 0xFF, 500, 500, 500},
        {"0xFF in a 2.6 structure: core count 2 is there, thread count 2 is not", 0x2C, 0xFF, 500, 500, 255},
        {"0xFF in a 2.5 structure: no 16-bit fields", 0x28, 0xFF, 500, 255, 255},
        {"a 2.4 structure reaches the core count but not the thread count", 0x24, 6, 0, 6, 0},
        {"0xFF with the reserved 0xFFFF tells no count", 0x30, 0xFF, 0xFFFF, 0, 0},
        {"0xFF with the largest count", 0x30, 0xFF, 0xFFFE, 0xFFFE, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmbiosProcessorEntry e;
        e.formatted[0] = 4;
        e.formatted[1] = c.length;
        // The 8-bit counts are written even where the length ends before them. With length 0x24
        // the thread count at 0x25 holds 6, yet 0 is expected: the length decides, not the byte
        // found there.
        for (std::size_t at : {kProcCoreCount, kProcCoreEnabled, kProcThreadCount})
            e.formatted[at] = c.count8;
        for (std::size_t at : {kProcCoreCount2, kProcCoreEnabled2, kProcThreadCount2}) {
            // A 16-bit count is written only if both its bytes fit. Length 0x2C takes core count 2
            // at 0x2A, as 0x2A + 2 = 0x2C, but not thread count 2 at 0x2E, so the threads stay at
            // 255.
            if (at + 2 <= c.length) {
                // Low byte first: 500 is 0x01F4 and is stored as 0xF4, 0x01.
                e.formatted[at] = static_cast<std::uint8_t>(c.count16 & 0xFF);
                e.formatted[at + 1] = static_cast<std::uint8_t>(c.count16 >> 8);
            }
        }
        EXPECT_EQ(e.CoreCount(), c.core_count);
        EXPECT_EQ(e.ThreadCount(), c.thread_count);
    }
}

// The look-ups answer from the table loaded now: a table loaded in place of another one (at the
// same address, perhaps) is looked up afresh.
TEST(FindOemProcessorRecord, ATableLoadedAnewIsLookedUpAnew) {
    ScopedTestTable table;
    for (const char* designation : {"CPU 1", "CPU 2"}) {
        SCOPED_TRACE(designation);
        SmbiosTableBuilder builder;
        const std::uint16_t handle = builder.AddProcessor(Named(designation));
        // The character '1' or '2' serves as chip id, 49 or 50. Both tables use the same handle
        // for their processor, so a lookup remembered from the first pass would answer with 49 in
        // the second.
        builder.AddOemProcessorRecord(
            OemProcessorSpec{handle, static_cast<std::uint8_t>(designation[4]), 0, 1, 2});
        table.UseBuilder(builder);
        // Without this the table loaded in the first pass would be kept and the new one never
        // read.
        table.Renew();
        std::vector<SmbiosProcessorEntry> entries;
        ASSERT_TRUE(LoadProcessorEntries(table.Table(), &entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(GetString(entries[0].Byte(kProcSocketDesignation), entries[0].strings),
                  zr::platform::AnsiToWide(designation));
        OemProcessorRecord record;
        // The strings are optional: a caller that needs only the record passes null.
        ASSERT_TRUE(FindOemProcessorRecord(table.Table(), handle, &record, nullptr));
        EXPECT_EQ(record.ChipId(), designation[4]);
    }
}

// Of the two records for the first processor, the one with chip id 1 comes earlier in the table
// and must win over the one with 9.
TEST(FindOemProcessorRecord, TheFirstRecordForTheHandleWins) {
    GivenTable table;
    SmbiosTableBuilder builder;
    const std::uint16_t first = builder.AddProcessor(Named("CPU 1"));
    const std::uint16_t second = builder.AddProcessor(Named("CPU 2"));
    // The second processor's record is placed first, so taking simply the first OEM record in the
    // table would fail.
    builder.AddOemProcessorRecord(OemProcessorSpec{second, 7, 0, 2, 0xFF});
    builder.AddOemProcessorRecord(OemProcessorSpec{first, 1, 1, 1, 3});
    builder.AddOemProcessorRecord(OemProcessorSpec{first, 9, 0, 9, 9});
    table.UseBuilder(builder);

    OemProcessorRecord record;
    StringList strings;
    ASSERT_TRUE(FindOemProcessorRecord(table.Table(), first, &record, &strings));
    EXPECT_EQ(record.ChipId(), 1);
    EXPECT_TRUE(record.Bootstrap());
    EXPECT_EQ(record.Slot(), 1);
    EXPECT_EQ(record.Socket(), 3);
    ASSERT_TRUE(FindOemProcessorRecord(table.Table(), second, &record, &strings));
    EXPECT_EQ(record.ChipId(), 7);
    EXPECT_FALSE(record.Bootstrap());
    // No record names handle 0x0402, so records for other processors must not be returned in its
    // place.
    EXPECT_FALSE(FindOemProcessorRecord(table.Table(), 0x0402, &record, &strings));
}

TEST(FindOemProcessorRecord, ARecordTooShortForItsHandleFieldMatchesNothing) {
    GivenTable table;
    SmbiosTableBuilder builder;
    // The four bytes are the header alone, so the record ends before the handle of its processor.
    builder.AddRaw({197, 4, 0x00, 0x0C}, {});
    table.UseBuilder(builder);
    OemProcessorRecord record;
    StringList strings;
    // Handle 0 is asked for on purpose: a missing field read from a zeroed buffer would look like
    // 0 and match.
    EXPECT_FALSE(FindOemProcessorRecord(table.Table(), 0x0000, &record, &strings));
}

// The keyword is compared without regard to case and need only begin a token, so "Processor 4"
// matches "Proc". The number must stand in the very next token: "Proc2" and "CPU Socket 2" fail.
// Leading characters there are skipped, so "#12" gives 12, and the first run of digits counts, so
// "a7b9" gives 7. The result is a byte: 300 becomes 300 - 256 = 44.
TEST(ParseDesignationNumber, FindsTheNumberInTheTokenAfterTheKeyword) {
    struct Case {
        const wchar_t* text;
        const wchar_t* keyword;
        bool found;
        std::uint8_t number;
    };
    const Case cases[] = {
        {L"CPU 3", L"CPU", true, 3},         {L"Slot #12", L"SLOT", true, 12},
        {L"socket 1", L"SLOT", false, 0},    {L"Proc 2", L"Proc", true, 2},
        {L"Proc2", L"Proc", false, 0},       {L"Processor 4", L"Proc", true, 4},
        {L"PROC 300", L"Proc", true, 44},    {L"Proc\t5", L"Proc", true, 5},
        {L"  CPU    6  ", L"CPU", true, 6},  {L"CPU", L"CPU", false, 0},
        {L"CPU x", L"CPU", false, 0},        {L"CPU 1 CPU 2", L"CPU", true, 1},
        {L"CPU Socket 2", L"CPU", false, 0}, {L"Slot 1 Proc 2", L"Proc", true, 2},
        {L"CPU1-12", L"CPU", false, 0},      {L"Node CPU a7b9", L"CPU", true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << std::string(c.text, c.text + wcslen(c.text)) << "'");
        // No case expects 99, so finding it afterwards proves that a failed parse leaves the
        // output alone.
        std::uint8_t number = 99;
        const bool found = ParseDesignationNumber(c.text, c.keyword, &number);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(number, c.found ? c.number : 99);
    }
}

// 249 characters and the 7 of " CPU 12" make 256. The first 255 end in "CPU 1", so the number is 1
// and not 12.
TEST(ParseDesignationNumber, ReadsOnlyTheFirst255Characters) {
    // 256 characters: the last digit is cut off.
    std::wstring text(249, L'x');
    text += L" CPU 12";
    std::uint8_t number = 0;
    EXPECT_TRUE(ParseDesignationNumber(text, L"CPU", &number));
    EXPECT_EQ(number, 1);
}

// A malformed table is walked up to its last whole structure and never read beyond its end.
TEST(FindStructure, AMalformedTableStopsAtTheLastWholeStructure) {
    // `tail` appends the malformed structure after a good "CPU 1". With `trim` at 0 the table goes
    // on behind it; otherwise the table is cut inside it.
    struct Case {
        const char* name;
        std::function<void(SmbiosTableBuilder&)> tail;
        std::size_t trim = 0;  // bytes cut from the end of the table
    };
    // Lengths below 4 can't even hold the header. For the cut tables, trimming 2 removes both
    // closing NULs after a header that claims 0xF0 bytes, trimming 1 leaves a single NUL, and
    // trimming 5 reaches into the last string.
    const Case cases[] = {
        {"a length byte below 4",
         [](SmbiosTableBuilder& b) {
             b.AddRaw({0x10, 2, 0x00, 0x10}, {"s"});
         }},
        {"a length byte of 0",
         [](SmbiosTableBuilder& b) {
             b.AddRaw({0x10, 0, 0x00, 0x10}, {});
         }},
        {"a formatted area that passes the end",
         [](SmbiosTableBuilder& b) {
             b.AddRaw({0x10, 0xF0, 0x00, 0x10}, {});
         },
         2},
        {"a string-set without its double NUL", [](SmbiosTableBuilder& b) { b.AddProcessor(Named("CPU 9")); },
         1},
        {"a string-set cut in the middle of a string",
         [](SmbiosTableBuilder& b) { b.AddProcessor(Named("CPU 9")); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GivenTable table;
        SmbiosTableBuilder builder;
        builder.AddProcessor(Named("CPU 1"));
        c.tail(builder);
        builder.AddProcessor(Named("CPU 2"));
        std::vector<std::uint8_t> bytes = builder.Build();
        // A cut counts from the end of the table, so the bytes are built again without "CPU 2",
        // which would otherwise be the structure that gets cut.
        if (c.trim != 0) {
            // The malformed structure ends the table.
            SmbiosTableBuilder head;
            head.AddProcessor(Named("CPU 1"));
            c.tail(head);
            bytes = head.Build();
            bytes.resize(bytes.size() - c.trim);
        }
        // The walk gets exactly these bytes: a read past them leaves the buffer.
        table.UseBytes(bytes);

        // Neither the malformed "CPU 9" nor the sound "CPU 2" behind a bad length may appear: the
        // walk ends there and doesn't look for a place to resume.
        EXPECT_EQ(Designations(table.Table()), std::vector<std::wstring>{L"CPU 1"});
    }
}

}  // namespace
}  // namespace zr::smbios
