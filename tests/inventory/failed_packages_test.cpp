/*
 * Runs the failed-package query against a real host started on a temporary root. LogEntry rows
 * become MOF instances with a raw byte array, the host compiles them, and QueryFailedPackages must
 * turn the matching ones into a set of (slot, socket) keys. The other tests check that a missing
 * log class or namespace counts as success with nothing found.
 */
#include <gtest/gtest.h>

#include "host/services/wmi_host.h"
#include "inventory/failed_packages.h"
#include "tests/support/temp_root.h"
#include "wmi/wmi_query.h"

namespace zr::inventory {
namespace {

struct LogEntry {
    int severity;
    std::uint16_t entry_class;
    std::uint16_t code;
    std::uint8_t socket;
    std::uint8_t slot;
    std::size_t size = 40;
};

std::string EntryMof(int record, const LogEntry& e) {
    std::vector<std::uint8_t> raw(e.size, 0);
    // Writes past the end are dropped, so an entry of 29 bytes still has its socket at 28 but
    // loses the slot at 29.
    const auto put = [&](std::size_t at, std::uint8_t v) {
        if (at < raw.size()) raw[at] = v;
    };
    // Class and code are stored low byte first, each in two bytes.
    put(8, static_cast<std::uint8_t>(e.entry_class & 0xFF));
    put(9, static_cast<std::uint8_t>(e.entry_class >> 8));
    put(10, static_cast<std::uint8_t>(e.code & 0xFF));
    put(11, static_cast<std::uint8_t>(e.code >> 8));
    put(28, e.socket);
    put(29, e.slot);
    std::string bytes;
    for (std::size_t i = 0; i < raw.size(); ++i) bytes += (i ? "," : "") + std::to_string(raw[i]);
    return "instance of ZR_CommonLogEntry { RecordNumber = " + std::to_string(record) +
           "; Severity = " + std::to_string(e.severity) + "; RawData = {" + bytes + "}; };\n";
}

class FailedPackages : public ::testing::Test {
  protected:
    void SetUp() override {
        zr::host::HostOptions options;
        options.root = root_.Path();
        options.first_use_setup = false;
        std::string error;
        ASSERT_TRUE(zr::host::StartHost(options, &error)) << error;
        // Set only once the host runs: TearDown is called even when SetUp fails, and must not stop
        // a host that did not start.
        started_ = true;
    }
    void TearDown() override {
        if (started_) zr::host::StopHost();
    }
    void Compile(const std::string& text) {
        std::string error;
        ASSERT_EQ(zr::host::CompileMofFile(root_.WriteFile("log.mof", text), &error), 0) << error;
    }
    zr::test::TempRoot root_;
    bool started_ = false;
};

TEST_F(FailedPackages, ProcessorPackageFailuresOfTheLogBecomeSlotAndSocketKeys) {
    const char* source = std::getenv("ZR_SOURCE_DIR");
    std::string error;
    // The schema has to be compiled before the log instances. Without ZR_SOURCE_DIR it is looked
    // up under the current directory.
    ASSERT_EQ(zr::host::CompileMofFile(std::string(source ? source : ".") + "/schema/zrx.mof", &error), 0)
        << error;
    const LogEntry entries[] = {
        {4, 5, 2, 1, 0},       // (slot 0, socket 1)
        {5, 5, 1, 1, 0},       // the same package again
        {5, 5, 1, 2, 3},       // (slot 3, socket 2)
        {5, 5, 3, 4, 4},       // another event code
        {5, 4, 1, 5, 5},       // another entry class
        {3, 5, 1, 6, 6},       // severity 3: not asked for
        {5, 5, 1, 7, 7, 29},   // too short to hold the slot byte
        {5, 5, 2, 8, 8, 300},  // longer than 256 bytes: the first 256 are read
    };
    // After C++ and then MOF unescaping, the namespace reads \\.\root\ZRX.
    std::string mof = "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n";
    int record = 1;
    for (const LogEntry& e : entries) mof += EntryMof(record++, e);
    // A failed ASSERT inside Compile only leaves Compile, so this wrapper is needed to end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(Compile(mof));

    FailedPackageSet set;
    EXPECT_TRUE(QueryFailedPackages(&set));
    // Rows list the socket before the slot, but keys hold the slot first: socket 2, slot 3 becomes
    // {3, 2}. The first two rows fall together as {0, 1}.
    EXPECT_EQ(set, (FailedPackageSet{{0, 1}, {3, 2}, {8, 8}}));
}

TEST_F(FailedPackages, WithoutTheLogClassTheSetStaysEmpty) {
    FailedPackageSet set;
    EXPECT_TRUE(QueryFailedPackages(&set));
    EXPECT_TRUE(set.empty());
}

TEST_F(FailedPackages, AQueryInAMissingNamespaceReturnsNothingAndSucceeds) {
    std::vector<zr::com::ComPtr<IWbemClassObject>> results;
    EXPECT_EQ(zr::wmi::ExecuteQuery(L"root\\nowhere", L"SELECT * FROM X", &results, nullptr,
                                    zr::wmi::kDefaultQueryTimeoutMs),
              0);
    EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace zr::inventory
