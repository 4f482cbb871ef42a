// One zrwmi shell session, as a long-running WMI host: the trace log at level 2 shows which requests
// filled instances. While the change counter stands still the filled instances are reused; when it
// moves they are filled again. The inventory reads the counter only once it is built, so the request
// after the first one still sees a new counter value and rebuilds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace {

const char kCounterKey[] = "HKLM\\SOFTWARE\\Zerant\\WBEM\\Server\\ZR_ProcIndication";

// For each request the trace log shows, in order, the number of instances it filled.
std::vector<int> FillsPerRequest(const std::string& utf16_log) {
    std::u16string units(utf16_log.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16_log[2 * i]) |
                                         static_cast<unsigned char>(utf16_log[2 * i + 1]) << 8);
    }
    std::vector<int> fills;
    std::size_t start = 0;
    while (start < units.size()) {
        std::size_t end = units.find(u"\r\n", start);
        if (end == std::u16string::npos) end = units.size();
        const std::u16string line = units.substr(start, end - start);
        start = end + 2;
        if (line.find(u"CreateInstanceEnumAsync| Entering") != std::u16string::npos ||
            line.find(u"GetInstanceByPath| Entering") != std::u16string::npos) {
            fills.push_back(0);
        } else if (line.find(u"FillInstance| Entering") != std::u16string::npos && !fills.empty()) {
            ++fills.back();
        }
    }
    return fills;
}

TEST(ShellGenerationEndToEnd, FilledInstancesAreReusedUntilTheCounterMoves) {
    zr::test::TempRoot root;
    const std::string table = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    ASSERT_EQ(zr::host::test::RunZrwmi(root, {"reg", "add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel",
                                              "/t", "REG_DWORD", "/d", "2", "/f"})
                  .exit_code,
              0);
    ASSERT_EQ(zr::host::test::RunZrwmi(root, {"reg", "add", kCounterKey, "/v", "ZR_ProcessorEvent", "/t",
                                              "REG_DWORD", "/d", "5", "/f"})
                  .exit_code,
              0);
    const std::string get_processor =
        "get 'ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"Proc 1\"'\n";
    const std::string get_chip =
        "get 'ZR_ProcessorChip.CreationClassName=\"ZR_ProcessorChip\","
        "Tag=\"Intel(R) Xeon(TM) Processor (Slot: 1 Socket: 0)\"'\n";
    const std::string session =
        "enum ZR_Processor\n"  // first build: 2 fills
        "enum ZR_Processor\n"  // the counter is read for the first time: 2
        "enum ZR_Processor\n"  // standing counter: reused
        + get_processor +      // the enumerated instance itself
        get_chip +             // the chip class always fills anew: 1
        "reg add " + kCounterKey + " /v ZR_ProcessorEvent /t REG_DWORD /d 6 /f\n" +
        get_processor +        // moved counter: filled anew, 1
        "enum ZR_Processor\n"  // and the cache is rebuilt: 2
        + get_processor;       // reused again
    const zr::host::test::ZrwmiResult r =
        zr::host::test::RunZrwmi(root, {"--smbios", table, "shell"}, session);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log =
        zr::host::test::SlurpFile(root.Path() + "/drive_c/Windows/system32/wbem/logs/ZRWBEMServer.log");
    EXPECT_EQ(FillsPerRequest(log), (std::vector<int>{2, 2, 0, 0, 1, 1, 2, 0}));
}

// Without a counter a one-shot command rebuilds on every request; the shell, a long-running host,
// sets the counter when absent and moves it on `notify` (from its own lines or another process).
TEST(ShellGenerationEndToEnd, TheShellKeepsTheCounterAndNotifyMovesIt) {
    zr::test::TempRoot root;
    const std::string table = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
    ASSERT_EQ(zr::host::test::RunZrwmi(root, {"reg", "add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel",
                                              "/t", "REG_DWORD", "/d", "2", "/f"})
                  .exit_code,
              0);
    const std::vector<std::string> query_counter = {"reg", "query", kCounterKey, "/v", "ZR_ProcessorEvent"};
    ASSERT_EQ(zr::host::test::RunZrwmi(root, {"--smbios", table, "inventory"}).exit_code, 0);
    EXPECT_NE(zr::host::test::RunZrwmi(root, query_counter).exit_code, 0)
        << "a one-shot command sets no counter";

    const zr::host::test::ZrwmiResult r = zr::host::test::RunZrwmi(root, {"--smbios", table, "shell"},
                                                                   "enum ZR_Processor\n"
                                                                   "enum ZR_Processor\n"
                                                                   "enum ZR_Processor\n"
                                                                   "notify\n"
                                                                   "enum ZR_Processor\n"
                                                                   "enum ZR_Processor\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string log =
        zr::host::test::SlurpFile(root.Path() + "/drive_c/Windows/system32/wbem/logs/ZRWBEMServer.log");
    std::vector<int> fills = FillsPerRequest(log);
    ASSERT_GE(fills.size(), 5u);
    // What the one-shot inventory filled comes first.
    fills.erase(fills.begin(), fills.end() - 5);
    EXPECT_EQ(fills, (std::vector<int>{2, 2, 0, 2, 0}));
    const zr::host::test::ZrwmiResult counter = zr::host::test::RunZrwmi(root, query_counter);
    EXPECT_EQ(counter.exit_code, 0) << "the shell left the counter";

    const zr::host::test::ZrwmiResult first = zr::host::test::RunZrwmi(root, {"notify"});
    const zr::host::test::ZrwmiResult second = zr::host::test::RunZrwmi(root, {"notify"});
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    const auto value_of = [](const std::string& out) { return std::stoul(out.substr(out.find('=') + 1)); };
    EXPECT_EQ(value_of(second.out), value_of(first.out) + 1);
    EXPECT_EQ(zr::host::test::RunZrwmi(root, {"notify", "now"}).exit_code, 2);
}

}  // namespace
