/*
 * Checks the SMBIOS bytes that the builder produces, both as a bare table and behind an entry
 * point, by reading fields back at fixed offsets. The description parser is then held to the same
 * result: its text must give the table that equal builder calls give, and faulty text must name
 * its line. Sum and Word do the checksum and little-endian reads for these checks.
 */
#include "tools/smbios_builder.h"

#include <gtest/gtest.h>

#include <numeric>

namespace zr::tools {
namespace {

// Adds the bytes modulo 256; a range that includes its own checksum byte must give 0.
unsigned Sum(const std::vector<std::uint8_t>& bytes, std::size_t begin, std::size_t count) {
    return std::accumulate(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                           bytes.begin() + static_cast<std::ptrdiff_t>(begin + count), 0u) &
           0xFF;
}

std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(SmbiosTableBuilder, ProcessorStructureLaysOutFieldsAndStrings) {
    SmbiosTableBuilder builder;
    ProcessorSpec spec;
    spec.designation = "CPU 1";
    spec.manufacturer = "Intel";
    spec.part_number = "X";
    spec.core_count = 300;
    spec.thread_count = 600;
    // The first processor gets handle 0x0400, which the structure repeats at offset 2.
    EXPECT_EQ(builder.AddProcessor(spec), 0x0400);
    const std::vector<std::uint8_t> t = builder.Build();
    // 0x30 bytes of fields, then "CPU 1" and "Intel" with their NULs (6 each), "X" with its NUL
    // (2) and one NUL that closes the string set: 63 bytes.
    ASSERT_EQ(t.size(), 0x30u + 6 + 6 + 2 + 1);
    EXPECT_EQ(t[0], 4);
    EXPECT_EQ(t[1], 0x30);
    EXPECT_EQ(Word(t, 2), 0x0400);
    // String fields hold a number counted from 1, not an offset: designation is 1, manufacturer 2
    // and part number 3, in the order the strings are stored.
    EXPECT_EQ(t[0x04], 1);
    EXPECT_EQ(t[0x07], 2);
    EXPECT_EQ(t[0x22], 3);
    // The populated bit 0x40 together with status 1.
    EXPECT_EQ(t[0x18], 0x41);
    // 300 cores and 600 threads do not fit in a byte, so the byte fields hold 0xFF and the words
    // at 0x2A and 0x2E carry the real counts.
    EXPECT_EQ(t[0x23], 0xFF);
    EXPECT_EQ(t[0x25], 0xFF);
    EXPECT_EQ(Word(t, 0x2A), 300);
    EXPECT_EQ(Word(t, 0x2E), 600);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[0x30])), "CPU 1");
    EXPECT_EQ(t[t.size() - 1], 0);
    EXPECT_EQ(t[t.size() - 2], 0);
}

TEST(SmbiosTableBuilder, StructureWithoutStringsEndsInTwoNuls) {
    SmbiosTableBuilder builder;
    builder.AddOemProcessorRecord(
        {.processor_handle = 0x0401, .chip_id = 7, .flags = 1, .slot = 2, .socket = 3});
    builder.AddEndOfTable();
    const std::vector<std::uint8_t> t = builder.Build();
    // The OEM record has 12 bytes of fields and two NULs; the end structure has a 4-byte header
    // and two NULs.
    ASSERT_EQ(t.size(), 14u + 6u);
    EXPECT_EQ(t[0], 197);
    EXPECT_EQ(Word(t, 4), 0x0401);
    EXPECT_EQ(t[6], 7);
    EXPECT_EQ(t[12], 0);
    EXPECT_EQ(t[13], 0);
    EXPECT_EQ(t[14], 127);
}

TEST(SmbiosTableBuilder, EntryPointsCarryValidChecksumsAndTableAddress) {
    SmbiosTableBuilder builder;
    builder.AddProcessor({});
    builder.AddEndOfTable();
    const std::vector<std::uint8_t> table = builder.Build();

    const std::vector<std::uint8_t> dump = builder.BuildDumpBin();
    // The entry point has two checksums: one over all 31 bytes and one over the 15 bytes from
    // 0x10, which lie inside the first range.
    EXPECT_EQ(Sum(dump, 0, 31), 0u);
    EXPECT_EQ(Sum(dump, 0x10, 15), 0u);
    EXPECT_EQ(Word(dump, 0x16), table.size());
    EXPECT_EQ(Word(dump, 0x18), 0x20);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), dump.begin() + 0x20));

    const std::vector<std::uint8_t> image = builder.BuildPhysicalMemoryImage(0x40);
    ASSERT_EQ(image.size(), 0x100000u);
    // The argument 0x40 is an offset from 0xF0000.
    const std::size_t ep = 0xF0040;
    EXPECT_EQ(std::string(image.begin() + ep, image.begin() + ep + 4), "_SM_");
    EXPECT_EQ(Sum(image, ep, 31), 0u);
    // The 32-bit table address is put together from its low and high words; the table must end
    // exactly where the image ends.
    const std::uint32_t address = Word(image, ep + 0x18) | (Word(image, ep + 0x1A) << 16);
    EXPECT_EQ(address, 0x100000u - table.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), image.begin() + address));
}

TEST(TableDescription, BuildsTheSameTableAsTheBuilder) {
    const std::string text =
        "# two sockets\n"
        "processor designation=\"CPU 1\" family=0xB3 manufacturer=\"Intel\" signature=0x306F2 ext=100 "
        "max=3600 speed=2400 populated=yes status=1 upgrade=0x2B part=\"P 1\" cores=8 enabled=8 threads=16 "
        "length=0x30\n"
        "oem chip=1 flags=1 slot=1 socket=0xFF\n"
        "\n"
        "raw type=0x11 handle=0x1100 bytes=01,02 strings=\"a\",\"b\"\n"
        "end\n";
    SmbiosTableBuilder parsed;
    std::string error;
    ASSERT_TRUE(ParseTableDescription(text, &parsed, &error)) << error;

    SmbiosTableBuilder expected;
    ProcessorSpec p;
    // Only these four fields are set, so the other values in the text, such as family and speed,
    // must equal the defaults of ProcessorSpec.
    p.part_number = "P 1";
    p.core_count = 8;
    p.core_enabled = 8;
    p.thread_count = 16;
    const std::uint16_t h = expected.AddProcessor(p);
    // The oem line names no handle, so the parser has to supply that of the processor before it.
    expected.AddOemProcessorRecord(
        {.processor_handle = h, .chip_id = 1, .flags = 1, .slot = 1, .socket = 0xFF});
    // Length 6 is the 4-byte header plus the two data bytes, and handle 0x1100 is stored low byte
    // first as 0x00, 0x11.
    expected.AddRaw({0x11, 6, 0x00, 0x11, 1, 2}, {"a", "b"});
    expected.AddEndOfTable();
    EXPECT_EQ(parsed.Build(), expected.Build());
}

TEST(TableDescription, ReportsTheLineOfAnError) {
    struct Case {
        const char* text;
        const char* error_start;
    };
    const Case cases[] = {
        {"processor family=0x1FF\n", "line 1: "},       {"\n# c\noem chip=1\n", "line 3: "},
        {"processor designation=\"open\n", "line 1: "}, {"processor\nwidget a=1\n", "line 2: "},
        {"processor length=0x10\n", "line 1: "},        {"raw bytes=012\n", "line 1: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SmbiosTableBuilder builder;
        std::string error;
        EXPECT_FALSE(ParseTableDescription(c.text, &builder, &error));
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
}

}  // namespace
}  // namespace zr::tools
