// The SMBIOS tables of real machines: every one walks without error, and the processor structures
// found are the ones an independent decoder found (its output lies beside each table).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/services/wmi_host.h"
#include "platform/text.h"
#include "smbios/smbios_structures.h"
#include "tests/smbios/smbios_test_table.h"

namespace zr::smbios {
namespace {

// A file that cannot be opened reads as an empty string. Binary mode keeps any "\r", which Trim
// removes.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    const auto e = s.find_last_not_of(" \t\r");
    // Blank text has no first character to keep. If b is found, e is too, so the subtraction is
    // sound.
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The "Socket Designation:" of every processor structure in the decoder's output.
std::vector<std::string> DecodedDesignations(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        // rfind from position 0 matches only at the start of the line, and 19 is the length of the
        // label.
        if (t.rfind("Socket Designation:", 0) == 0) out.push_back(Trim(t.substr(19)));
    }
    return out;
}

// Each table is served by its own host. One without decoder output must still load, but its
// designations are not compared.
TEST(RealTables, EveryTableWalksAndYieldsTheDecodersProcessors) {
    const std::string dir = zr::test::SharedDataPath("smbios");
    if (dir.empty()) GTEST_SKIP() << "no shared SMBIOS data";
    int tables = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
        const std::string ext = file.path().extension().string();
        if (ext != ".raw" && ext != ".dumpbin") continue;
        const std::string base = (file.path().parent_path() / file.path().stem()).string();
        if (ext == ".raw" && std::filesystem::exists(base + ".dumpbin")) continue;  // one form per machine
        SCOPED_TRACE(file.path().filename().string());
        ++tables;

        test::ScopedTestTable table;
        std::string error;
        ASSERT_TRUE(test::StartHostWithTable(table.Root().Path(), file.path().string(), &error)) << error;
        std::vector<SmbiosProcessorEntry> entries;
        const bool loaded = LoadProcessorEntries(table.Table(), &entries);
        // Stopped before the ASSERT, which leaves the test at once on failure and would keep the
        // host running.
        zr::host::StopHost();
        ASSERT_TRUE(loaded);

        std::vector<std::string> designations;
        for (const auto& e : entries) {
            // The structure holds only the number of the string, which GetString looks up in the
            // strings that follow it. Trimmed like the decoder's text, so padding makes no
            // difference.
            designations.push_back(
                Trim(zr::platform::WideToUtf8(GetString(e.Byte(kProcSocketDesignation), e.strings))));
        }
        const std::string decoded = base + ".dmidecode-t4.txt";
        if (std::filesystem::exists(decoded)) {
            EXPECT_EQ(designations, DecodedDesignations(ReadText(decoded)));
        }
    }
    // A directory without tables would otherwise pass with nothing checked.
    EXPECT_GT(tables, 0);
}

}  // namespace
}  // namespace zr::smbios
