/*
 * Checks how CSmbiosTable gets its table, either from physical memory through the driver or,
 * without the driver, from WMI. The driver tests write a memory image with an entry point as the
 * device's content, alter it and look at whether the load succeeds; the WMI tests start a host
 * that serves a table file. Loading happens on demand at the first lookup, and a loaded table is
 * kept until it is renewed, so a test must set up its source before it asks for anything.
 */
#include "smbios/smbios_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "host/services/wmi_host.h"
#include "smbios/smbios_structures.h"
#include "tests/smbios/smbios_test_table.h"

namespace zr::smbios {
namespace {

using test::ScopedTestTable;
using zr::tools::ProcessorSpec;
using zr::tools::SmbiosTableBuilder;

// Start of the 64 KiB of physical memory that is scanned for the anchor; the offsets below count
// from here.
constexpr std::size_t kWindow = 0xF0000;
// On a 16-byte boundary, as the scan requires, and high enough to leave room for planted
// candidates before it.
constexpr std::size_t kRealAnchor = 0x100;

SmbiosTableBuilder OneProcessor(const std::string& designation) {
    SmbiosTableBuilder builder;
    ProcessorSpec spec;
    spec.designation = designation;
    builder.AddProcessor(spec);
    builder.AddEndOfTable();
    return builder;
}

// The checksum is byte 4 of the entry point and the number of bytes summed is its byte 5. It has
// to run after the other changes, since a later one would break the sum again.
void FixChecksum(std::vector<std::uint8_t>& image, std::size_t at) {
    image[at + 4] = 0;
    unsigned sum = 0;
    for (std::size_t i = 0; i < image[at + 5]; ++i) sum += image[at + i];
    image[at + 4] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Copies the image's real entry point to window offset `offset`, changed by `change`, with its
// checksum made good again.
void PlantEntryPoint(std::vector<std::uint8_t>& image, std::size_t offset,
                     const std::function<void(std::uint8_t*)>& change) {
    std::copy_n(image.begin() + kWindow + kRealAnchor, 31,
                image.begin() + static_cast<std::ptrdiff_t>(kWindow + offset));
    // The change comes before the checksum is repaired, so a planted candidate differs from the
    // real one only in what the test is about.
    change(&image[kWindow + offset]);
    FixChecksum(image, kWindow + offset);
}

// An address no read can reach: a candidate that is taken makes the load fail.
void PointNowhere(std::uint8_t* ep) {
    // Little-endian address 0xFFFFFFF0 in the field at 0x18. The checksum is left to the caller.
    ep[0x18] = 0xF0;
    ep[0x19] = 0xFF;
    ep[0x1A] = 0xFF;
    ep[0x1B] = 0xFF;
}

// Loads the table if need be. "(none)" stands both for a failed load and for a table without
// processors.
std::wstring FirstDesignation(CSmbiosTable& table) {
    std::vector<SmbiosProcessorEntry> entries;
    if (!LoadProcessorEntries(table, &entries) || entries.empty()) return L"(none)";
    return GetString(entries[0].Byte(kProcSocketDesignation), entries[0].strings);
}

// Bad candidates lie before the real anchor and point nowhere: if one were taken by mistake, the
// load would fail instead of reaching "CPU 7".
TEST(SmbiosTableDriver, AnchorScanSkipsBadCandidatesAndTakesTheFirstGoodOne) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool loads;
    };
    const Case cases[] = {
        {"bad checksum before the real anchor is skipped",
         [](auto& image) {
             PlantEntryPoint(image, 0x10, PointNowhere);
             // Done after planting, which had just made the checksum good; one flipped bit spoils
             // it.
             image[kWindow + 0x10 + 4] ^= 0x01;
         },
         true},
        {"version 2.0 before the real anchor is skipped",
         [](auto& image) {
             PlantEntryPoint(image, 0x20, [](std::uint8_t* ep) {
                 PointNowhere(ep);
                 // Byte 7 is the minor version. The checksum is repaired afterwards, so the
                 // version alone rules the candidate out.
                 ep[7] = 0;
             });
         },
         true},
        {"version 2.1 is taken",
         [](auto& image) {
             image[kWindow + kRealAnchor + 7] = 1;
             FixChecksum(image, kWindow + kRealAnchor);
         },
         true},
        {"an entry point length of 0 skips the checksum",
         [](auto& image) {
             image[kWindow + kRealAnchor + 5] = 0;
             // Spoils the checksum; the load still succeeds because a length of 0 leaves no bytes
             // to sum.
             image[kWindow + kRealAnchor + 4] ^= 0x55;
         },
         true},
        {"a taken candidate decides: its failed read is not followed by the next candidate",
         [](auto& image) { PlantEntryPoint(image, 0x30, [](std::uint8_t* ep) { PointNowhere(ep); }); },
         false},
        {"an anchor off a 16-byte boundary is not seen",
         [](auto& image) {
             std::copy_n(image.begin() + kWindow + kRealAnchor, 31,
                         image.begin() + kWindow + kRealAnchor + 4);
             std::fill_n(image.begin() + kWindow + kRealAnchor, 4, 0);
         },
         false},
        {"an anchor whose 31 bytes pass the end of the window is skipped",
         [](auto& image) {
             // The real entry point is wiped out, which leaves the one at the window's end as the
             // only candidate.
             std::fill_n(image.begin() + kWindow + kRealAnchor, 31, 0);
             // The last 16-byte boundary of the window has just 16 bytes left, fewer than the 31
             // needed.
             const std::size_t last = kWindow + 0xFFF0;
             image[last] = '_';
             image[last + 1] = 'S';
             image[last + 2] = 'M';
             image[last + 3] = '_';
             // Length 0 avoids the checksum and 2.8 is an accepted version, so only the end of the
             // window can be the reason for the skip.
             image[last + 5] = 0;
             image[last + 6] = 2;
             image[last + 7] = 8;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTestTable table;
        std::vector<std::uint8_t> image = OneProcessor("CPU 7").BuildPhysicalMemoryImage(kRealAnchor);
        c.change(image);
        table.SetDeviceImage(image);
        EXPECT_EQ(table.Table().LoadTable(), c.loads);
        EXPECT_EQ(table.Table().IsLoaded(), c.loads);
        if (c.loads) {
            EXPECT_EQ(FirstDesignation(table.Table()), L"CPU 7");
        }
    }
}

// The entry point itself is valid here, so the failure comes from reading the table it points to.
// Nothing half loaded may remain.
TEST(SmbiosTableDriver, AFailedTableReadLeavesNoTable) {
    ScopedTestTable table;
    std::vector<std::uint8_t> image = OneProcessor("CPU 1").BuildPhysicalMemoryImage(kRealAnchor);
    PointNowhere(&image[kWindow + kRealAnchor]);
    FixChecksum(image, kWindow + kRealAnchor);
    table.SetDeviceImage(image);
    std::vector<SmbiosProcessorEntry> entries;
    EXPECT_FALSE(LoadProcessorEntries(table.Table(), &entries));
    EXPECT_FALSE(table.Table().IsLoaded());
    EXPECT_TRUE(table.Table().Bytes().empty());
}

TEST(SmbiosTableDriver, ALoadedTableIsReadOnceAndKept) {
    ScopedTestTable table;
    table.UseBuilder(OneProcessor("CPU 3"));
    EXPECT_EQ(FirstDesignation(table.Table()), L"CPU 3");
    table.UseBuilder(OneProcessor("CPU 4"));
    EXPECT_EQ(FirstDesignation(table.Table()), L"CPU 3");
    // Even without its device the loaded table goes on answering, so no further read takes place.
    std::filesystem::remove(table.Root().Path() + "/devices/VkdHlth");
    EXPECT_EQ(FirstDesignation(table.Table()), L"CPU 3");
    // The device has to exist again before Renew, as the next lookup reads it afresh.
    table.UseBuilder(OneProcessor("CPU 4"));
    table.Renew();
    EXPECT_EQ(FirstDesignation(table.Table()), L"CPU 4");
}

TEST(SmbiosTableDriver, ReadPhysicalMemorySendsTheAddressToTheDevice) {
    ScopedTestTable table;
    std::vector<std::uint8_t> image(0x1000, 0);
    image[0x123] = 0xAB;
    image[0x124] = 0xCD;
    table.SetDeviceImage(image);
    std::uint8_t bytes[2] = {};
    ASSERT_TRUE(table.Table().ReadPhysicalMemory(0x123, 2, bytes));
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0xCD);
    // The image ends at 0xFFF, so the second byte is missing and the whole read fails.
    EXPECT_FALSE(table.Table().ReadPhysicalMemory(0xFFF, 2, bytes));
}

// The WMI source: the host serves MSSmBios_RawSMBiosTables from a table file.
class SmbiosTableWmi : public ::testing::Test {
  protected:
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end the test as well.
    void StartWith(const std::vector<std::uint8_t>& file) {
        const std::string path = table_.Root().WriteFile("tables/t.raw", test::AsText(file));
        std::string error;
        ASSERT_TRUE(test::StartHostWithTable(table_.Root().Path(), path, &error)) << error;
        // Set only once the host runs, so TearDown never stops a host that failed to start.
        started_ = true;
    }
    void TearDown() override {
        if (started_) zr::host::StopHost();
    }
    ScopedTestTable table_;
    bool started_ = false;
};

// No device image is set, so the driver is absent and WMI is the source that is left.
TEST_F(SmbiosTableWmi, WithoutTheDriverTheTableComesFromWmi) {
    SmbiosTableBuilder builder = OneProcessor("CPU 5");
    ASSERT_NO_FATAL_FAILURE(StartWith(builder.Build()));
    EXPECT_EQ(FirstDesignation(table_.Table()), L"CPU 5");
    EXPECT_EQ(table_.Table().Bytes().size(), builder.Build().size());
}

TEST_F(SmbiosTableWmi, TheTableArrivesByteForByteWhateverItsSize) {
    // Every byte value, at sizes odd and even, up to the largest table that is walked whole.
    for (const std::size_t size : {std::size_t{1}, std::size_t{4459}, std::size_t{65535}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes(size);
        // 13 is odd, so 256 bytes in a row from a multiple of 256 take on every value once. The
        // shifted term makes blocks differ: byte 0 is 0x04, byte 256 is 0x05, so a misplaced block
        // shows.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(0x04 + i * 13 + (i >> 8));
        ASSERT_NO_FATAL_FAILURE(StartWith(bytes));
        // A new object for each size, because a loaded table would be kept.
        CSmbiosTable table;
        ASSERT_TRUE(table.LoadTable());
        // The span only points at the table's bytes and owns none, so the comparison is done
        // before the table is unlocked.
        table.LockTable();
        const std::span<const std::uint8_t> got = table.Bytes();
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin(), bytes.end()));
        table.UnlockTable();
        zr::host::StopHost();
        // The host is already stopped; without this, a failure in the next start would make
        // TearDown stop it again.
        started_ = false;
    }
    // A file that holds no table: the host has no instance and the load fails.
    ASSERT_NO_FATAL_FAILURE(StartWith({}));
    CSmbiosTable none;
    EXPECT_FALSE(none.LoadTable());
    EXPECT_FALSE(none.IsLoaded());
}

TEST_F(SmbiosTableWmi, ASizeAbove64KiBIsCutToItsLow16Bits) {
    // 70 000 bytes: the table length becomes 4 464, so the second processor, which lies beyond,
    // is never walked.
    SmbiosTableBuilder builder;
    ProcessorSpec first;
    first.designation = "CPU 1";
    builder.AddProcessor(first);
    // The 5000-character string pushes the second processor past offset 4464. The cut falls inside
    // this structure, so the walk ends here.
    builder.AddRaw({0x80, 4, 0x00, 0x0D}, {std::string(5000, 'x')});
    ProcessorSpec second;
    second.designation = "CPU 2";
    builder.AddProcessor(second);
    std::vector<std::uint8_t> bytes = builder.Build();
    // Guards the unsigned subtraction below, which would wrap round for a larger table.
    ASSERT_LT(bytes.size(), 70000u);
    const std::size_t pad = 70000 - bytes.size();
    builder.AddRaw({0x81, 4, 0x00, 0x0E}, {std::string(pad - 4 - 2, 'y')});
    // The filler takes 4 header bytes, the string and 2 NULs, so a string of pad - 6 characters
    // brings the table to exactly 70 000 bytes.
    bytes = builder.Build();
    ASSERT_EQ(bytes.size(), 70000u);

    ASSERT_NO_FATAL_FAILURE(StartWith(bytes));
    std::vector<SmbiosProcessorEntry> entries;
    ASSERT_TRUE(LoadProcessorEntries(table_.Table(), &entries));
    EXPECT_EQ(table_.Table().Bytes().size(), 4464u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(GetString(entries[0].Byte(kProcSocketDesignation), entries[0].strings), L"CPU 1");
}

}  // namespace
}  // namespace zr::smbios
