// What the classes serve for real machines' SMBIOS tables and CPUID dumps, through zrwmi: instance
// counts of all eighteen classes, processor numbers by table position, package tags and positions from
// the socket designations, and the first cache records with their sizes. The expected values were
// worked out by hand from the tables' bytes and checked against dmidecode's decoding of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace {

// One object per line of `inventory --format json`, grouped by class.
std::map<std::string, std::vector<std::string>> ObjectsByClass(const std::string& text) {
    std::map<std::string, std::vector<std::string>> objects;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::string marker = "{\"__CLASS\":\"";
        if (line.rfind(marker, 0) != 0) continue;
        objects[line.substr(marker.size(), line.find('"', marker.size()) - marker.size())].push_back(line);
    }
    return objects;
}

// The raw JSON text of a property's value: a string without its quotes (escapes kept), or a number.
std::string Value(const std::string& object, const std::string& property) {
    const std::string marker = "\"" + property + "\":";
    std::size_t at = object.find(marker);
    if (at == std::string::npos) return "<absent>";
    at += marker.size();
    if (object[at] == '"') {
        std::size_t end = at + 1;
        while (end < object.size() && object[end] != '"') end += object[end] == '\\' ? 2 : 1;
        return object.substr(at + 1, end - at - 1);
    }
    return object.substr(at, object.find_first_of(",}", at) - at);
}

std::vector<std::string> Values(const std::vector<std::string>& objects, const std::string& property,
                                std::size_t limit = 1000) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < objects.size() && i < limit; ++i)
        values.push_back(Value(objects[i], property));
    return values;
}

struct Table {
    const char* smbios;
    const char* cpuid;
    // Chips, processors, cores, threads, caches, and realization pairs (a package without an OEM
    // record keeps ChipId 0, so every such package is paired with every such processor).
    std::size_t chips, processors, cores, threads, caches, realizations;
    std::vector<std::string> device_ids;
    std::vector<std::string> tags;
    std::vector<std::string> positions;
    std::vector<std::string> first_caches;  // DeviceID and NumberOfBlocks, in enumeration order
    const char* description;                // of the first package
};

const Table kTables[] = {
    // Eight sockets, the last four empty; SMBIOS 2.x has no core counts, so no cores and no threads,
    // and only the level 3 cache of the leaf 2 dump per package. "Left Processor 1" gives socket 1.
    {"dell-pe8450-8s-4empty-2.x.dumpbin",
     "GenuineIntel0000F25_P4_Gallatin.raw",
     4,
     4,
     0,
     0,
     4,
     16,
     {"Proc 1", "Proc 2", "Proc 3", "Proc 4"},
     {"Intel(R) Pentium(R) III Xeon(TM) Processor (Slot: 0 Socket: 1)",
      "Intel(R) Pentium(R) III Xeon(TM) Processor (Slot: 0 Socket: 2)",
      "Intel(R) Pentium(R) III Xeon(TM) Processor (Slot: 0 Socket: 3)",
      "Intel(R) Pentium(R) III Xeon(TM) Processor (Slot: 0 Socket: 4)"},
     {"1", "2", "3", "4"},
     {"Proc 1, Level 3 Unified Cache", "2097152", "Proc 2, Level 3 Unified Cache", "2097152"},
     "Intel(R) Pentium(R) III Xeon(TM) Processor 700 MHz (x64 Family 6 Model 10 Stepping 0)"},
    // "Proc_1" is one token: no keyword number, so the socket is the table position.
    {"unisys-es3040-4s-2.x.dumpbin",
     "GenuineIntel0000F25_P4_Gallatin.raw",
     4,
     4,
     0,
     0,
     4,
     16,
     {"Proc 1", "Proc 2", "Proc 3", "Proc 4"},
     {"Intel(R) Xeon(TM) Processor MP (Slot: 0 Socket: 1)",
      "Intel(R) Xeon(TM) Processor MP (Slot: 0 Socket: 2)",
      "Intel(R) Xeon(TM) Processor MP (Slot: 0 Socket: 3)",
      "Intel(R) Xeon(TM) Processor MP (Slot: 0 Socket: 4)"},
     {"1", "2", "3", "4"},
     {"Proc 1, Level 3 Unified Cache", "2097152"},
     "Intel(R) Xeon(TM) Processor MP 1.5 GHz (x64 Family 15 Model 1 Stepping 1)"},
    // Two sockets, one empty; 8 cores of 2 threads: level 2 (shared by 2) expanded on core 1.
    {"dell-r630-2s-one-empty.raw",
     "GenuineIntel00306F2_HaswellEP.raw",
     1,
     1,
     8,
     16,
     25,
     1,
     {"Proc 1"},
     {"Intel(R) Xeon(TM) Processor (Slot: 0 Socket: 1)"},
     {"1"},
     {"Proc 1, Core 1, Level 1 Data Cache", "32768", "Proc 1, Core 1, Level 1 Instruction Cache", "32768",
      "Proc 1, Level 2 Unified Cache 1 Core 1 ", "262144", "Proc 1, Level 2 Unified Cache 1 Core 2 ",
      "262144"},
     "Intel(R) Xeon(TM) Processor 2.4 GHz (x64 Family 6 Model 63 Stepping 2)"},
    // Four sockets "CPU n" (slot n), 12 cores of one thread: level 2 per core; AMD level 3 per package.
    {"supermicro-4s-opteron.raw",
     "AuthenticAMD0100F80_K10_Istanbul.raw",
     4,
     4,
     48,
     48,
     148,
     16,
     {"Proc 1", "Proc 2", "Proc 3", "Proc 4"},
     {"AMD Opteron(TM) Processor Family (Slot: 1 Socket: 0)",
      "AMD Opteron(TM) Processor Family (Slot: 2 Socket: 0)",
      "AMD Opteron(TM) Processor Family (Slot: 3 Socket: 0)",
      "AMD Opteron(TM) Processor Family (Slot: 4 Socket: 0)"},
     {"1", "2", "3", "4"},
     {"Proc 1, Core 1, Level 1 Data Cache", "65536", "Proc 1, Core 1, Level 1 Instruction Cache", "65536",
      "Proc 1, Core 1, Level 2 Unified Cache", "524288", "Proc 1, Core 2, Level 1 Data Cache", "65536"},
     "AMD Opteron(TM) Processor Family 2.2 GHz (x64 Family 16 Model 9 Stepping 1)"},
    // A 3.5 table whose entry point states more bytes than it holds; family 0x01 "Other".
    {"beelink-1s-n100-3.5.dumpbin",
     "GenuineIntel0050654_SkylakeXeon.raw",
     1,
     1,
     4,
     4,
     13,
     1,
     {"Proc 1"},
     {"Other (Slot: 0 Socket: 1)"},
     {"1"},
     {"Proc 1, Core 1, Level 1 Data Cache", "32768", "Proc 1, Core 1, Level 1 Instruction Cache", "32768",
      "Proc 1, Core 1, Level 2 Unified Cache", "1048576"},
     "Other 2.871 GHz (x64 Family 6 Model 190 Stepping 0)"},
    // A family byte outside the names table gives "Unknown"; extended family and model combined.
    {"asrock-1s-ryzen.raw",
     "AuthenticAMD0800F12_K17_Zen.raw",
     1,
     1,
     12,
     24,
     37,
     1,
     {"Proc 1"},
     {"Unknown (Slot: 0 Socket: 1)"},
     {"1"},
     {"Proc 1, Core 1, Level 1 Data Cache", "32768", "Proc 1, Core 1, Level 1 Instruction Cache", "65536",
      "Proc 1, Level 2 Unified Cache 1 Core 1 ", "524288"},
     "Unknown 3.7 GHz (x64 Family 25 Model 33 Stepping 0)"},
    // Two packages of 14 cores and 28 threads: core and thread numbers run on across packages.
    {"dell-2s-xeon-gold-3.2.dumpbin",
     "GenuineIntel0050654_SkylakeXeon.raw",
     2,
     2,
     28,
     56,
     86,
     4,
     {"Proc 1", "Proc 2"},
     {"Intel(R) Xeon(TM) Processor (Slot: 0 Socket: 1)", "Intel(R) Xeon(TM) Processor (Slot: 0 Socket: 2)"},
     {"1", "2"},
     {"Proc 1, Core 1, Level 1 Data Cache", "32768"},
     "Intel(R) Xeon(TM) Processor 2.2 GHz (x64 Family 6 Model 85 Stepping 4)"},
    // The table breaks into zero fill after 478 bytes, before any processor structure.
    {"hyperv-broken-after-478.raw",
     "GenuineIntel00306F2_HaswellEP.raw",
     0,
     0,
     0,
     0,
     0,
     0,
     {},
     {},
     {},
     {},
     ""},
};

TEST(RealTablesEndToEnd, EveryClassServesWhatTheTableAndDumpGive) {
    for (const Table& t : kTables) {
        SCOPED_TRACE(t.smbios);
        const std::string smbios = zr::test::SharedDataPath(std::string("smbios/") + t.smbios);
        const std::string cpuid = zr::test::SharedDataPath(std::string("cpuid/") + t.cpuid);
        if (smbios.empty() || cpuid.empty()) GTEST_SKIP() << "shared data not present";
        zr::test::TempRoot root;
        const zr::host::test::ZrwmiResult r = zr::host::test::RunZrwmi(
            root, {"--smbios", smbios, "--cpuid", cpuid, "--format", "json", "inventory"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto objects = ObjectsByClass(r.out);

        const std::map<std::string, std::size_t> counts = {
            {"ZR_ProcessorChip", t.chips},
            {"ZR_ProcessorLocation", t.chips},
            {"ZR_SystemPhysicalProcessor", t.chips},
            {"ZR_ProcessorElementLocation", t.chips},
            {"ZR_PhysicalMemberOfProcessorCollection", t.chips},
            {"ZR_Processor", t.processors},
            {"ZR_SystemProcessor", t.processors},
            {"ZR_ProcessorElementCapabilities", t.processors},
            {"ZR_RealizesProcessor", t.realizations},
            {"ZR_ProcessorCore", t.cores},
            {"ZR_ProcessorCoreComponent", t.cores},
            {"ZR_HardwareThread", t.threads},
            {"ZR_HWThreadComponent", t.threads},
            {"ZR_ProcessorCacheMemory", t.caches},
            {"ZR_AssociatedProcessorCacheMemory", t.caches},
            {"ZR_ProcessorCapabilities", 1},
            {"ZR_ProcessorCollection", 1},
            {"ZR_ProcessorGroupHostedCollection", 1},
        };
        for (const auto& [cls, count] : counts) EXPECT_EQ(objects[cls].size(), count) << cls;

        EXPECT_EQ(Values(objects["ZR_Processor"], "DeviceID"), t.device_ids);
        EXPECT_EQ(Values(objects["ZR_ProcessorChip"], "Tag"), t.tags);
        EXPECT_EQ(Values(objects["ZR_ProcessorLocation"], "PhysicalPosition"), t.positions);
        std::vector<std::string> caches;
        const auto& cache_objects = objects["ZR_ProcessorCacheMemory"];
        for (std::size_t i = 0; i < cache_objects.size() && caches.size() < t.first_caches.size(); ++i) {
            caches.push_back(Value(cache_objects[i], "DeviceID"));
            caches.push_back(Value(cache_objects[i], "NumberOfBlocks"));
        }
        EXPECT_EQ(caches, t.first_caches);
        if (t.chips > 0) {
            EXPECT_EQ(Value(objects["ZR_ProcessorChip"][0], "Description"), t.description);
        }

        // Core and thread instance numbers run from 001 across all packages, in table order.
        for (const auto& [cls, prefix] :
             {std::pair<std::string, std::string>{"ZR_ProcessorCore", "ZRX:ZR_ProcessorCore:"},
              {"ZR_HardwareThread", "ZRX:ZR_HardwareThread:"}}) {
            const std::vector<std::string> ids = Values(objects[cls], "InstanceID");
            for (std::size_t i = 0; i < ids.size(); ++i) {
                std::string number = std::to_string(i + 1);
                number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
                EXPECT_EQ(ids[i], prefix + number) << cls;
            }
        }
    }
}

}  // namespace
