// The trace lines of the request handler, read back from the module log at the most verbose level.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "log/common_log.h"
#include "log/trace.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/provider/provider_harness.h"
#include "tests/provider/test_traits.h"

namespace zr::provider {
namespace {

class ProviderTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        HKEY key = nullptr;
        // The harness member is built before SetUp runs, so its fresh machine root is already
        // there when the key is written.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Zerant\\WBEM", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const DWORD level = 0;
        // The level is stored before LogInit, so that the log starts out with it.
        ASSERT_EQ(RegSetValueExW(key, L"LogLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level),
                                 sizeof level),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(log_.LogInit(L"ZRWBEMServer", L"ZRWmiProc.DLL"), 0u);
        zr::log::InstallTraceLog(&log_);
    }
    // The installed pointer refers to a member of this fixture, so it is taken back before the
    // fixture and its log are destroyed.
    void TearDown() override { zr::log::InstallTraceLog(nullptr); }

    std::wstring LogText() const {
        // The log holds UTF-16LE, so it is read as raw bytes and then decoded. If the file cannot
        // be opened the text is empty, and the searches below fail.
        std::ifstream file(h_.root.Path() + "/drive_c/Windows/system32/wbem/logs/ZRWBEMServer.log",
                           std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return zr::platform::Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    // Initialisation is put off so that its own trace line is written after the log is installed.
    // The harness comes first, so the log is destroyed before the machine root.
    zr::test::ProviderHarness h_{zr::test::kFlat, false};
    zr::log::CCommonLog log_;
};

TEST_F(ProviderTrace, EveryOperationTracesUnderItsQualifiedName) {
    ASSERT_EQ(h_.Initialize(), S_OK);
    zr::inventory::CProcessorChipRecord chip;
    chip.Tag = L"A";
    // Two equal records are enough for the expected count of 2 instances; the first get by path
    // then finds tag A, and the second finds no B.
    h_.inventory.chips = {chip, chip};
    HRESULT status = E_FAIL;
    h_.Enumerate(&status);
    h_.Get(L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=\"A\"", &status);
    h_.Get(L"ZR_TestChip.CreationClassName=\"ZR_TestChip\",Tag=\"B\"", &status);
    // From here on every property put fails. The new generation tells the provider that its
    // records have changed, so the next enumeration fills instances again and runs into the
    // failure.
    h_.faults->put = [](int, const std::wstring&) { return E_FAIL; };
    h_.inventory.generation = 3;
    h_.Enumerate(&status);
    (void)h_.services->ExecQueryAsync(nullptr, nullptr, 0, nullptr, nullptr);

    const std::wstring text = LogText();
    const std::wstring source = L"ZRWmiProc.DLL!CZRTestChipProv::";
    const std::wstring lines[] = {
        source + L"Initialize| Entering",
        source + L"CreateInstanceEnumAsync| Entering",
        source + L"FillInstance| Entering",
        source + L"CreateInstanceEnumAsync| Returning 2 instances",
        source + L"GetInstanceByPath| Entering",
        source + L"GetInstanceByPath| Returning instance by path",
        source + L"GetInstanceByPath| Cannot return instance by path",
        source + L"CreateInstanceEnumAsync| Cannot return instances",
        source + L"ExecQueryAsync| Entering",
        source + L"GetObjectAsync| Entering",
    };
    // Uses EXPECT, so one run reports every missing line. This loop checks presence only, not
    // order.
    for (const std::wstring& line : lines) {
        EXPECT_NE(text.find(line), std::wstring::npos) << zr::platform::WideToUtf8(line);
    }
    // In order: the enumeration's count comes after its fills, the failure after the second.
    EXPECT_LT(text.find(source + L"FillInstance| Entering"), text.find(L"Returning 2 instances"));
    // The search finds the first occurrence of each text. A missing right-hand text would give
    // npos, the largest value, and pass, so these comparisons depend on the presence checks above.
    EXPECT_LT(text.find(L"Returning 2 instances"), text.find(L"Cannot return instances"));
}

}  // namespace
}  // namespace zr::provider
