/*
 * Runs CCommonLog against a registry and files prepared by the test, and compares what it returns
 * and writes with exact expectations. The settings test feeds a table of registry contents to
 * ReadSettingsFor, while the file tests go through LogInit and read the log back as raw bytes or
 * as UTF-16 text. Registry values are set before LogInit. The last group installs a log for the
 * trace helpers and checks which of their calls reach the same file.
 */
#include "log/common_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "log/trace.h"
#include "tests/log/log_test_support.h"
#include "tests/support/temp_root.h"

namespace zr::log {
namespace {

using test::SetDword;
using test::SetString;

constexpr const wchar_t* kKey = L"Software\\Zerant\\WBEM";
// Forms the stem of the log file's name and, in capitals, the part in brackets of the value names
// that override a setting, as in "LogLevel (ZRWBEMSERVER)".
constexpr const wchar_t* kModule = L"ZRWBEMServer";
// Stands before the "!" in the source of a log line, and after the colon in the most specific
// level name, "LogLevel (ZRWBEMSERVER:ZRWMIPROC.DLL)".
constexpr const wchar_t* kTag = L"ZRWmiProc.DLL";

// Ends in a backslash, so callers append the file name directly.
std::wstring DefaultFolder() {
    return L"C:\\Windows\\system32\\wbem\\logs\\";
}

TEST(CommonLogSettings, RegistryContentsGiveFolderLevelAndSize) {
    // One registry value: a DWORD when dword is set, otherwise the string in text. A row without
    // dword must give text, because the loop below builds a std::wstring from it.
    struct Value {
        const wchar_t* name;
        std::optional<DWORD> dword;
        const wchar_t* text = nullptr;
    };
    struct Case {
        const char* name;
        // When false, values must be empty too, since SetDword and SetString would create the key
        // themselves.
        bool key;
        std::vector<Value> values;
        std::wstring folder;
        DWORD level;
        DWORD size;
        DWORD result;
    };
    const std::wstring def = DefaultFolder();
    // The level and size here equal the defaults, so in a row that uses them unchanged only the
    // folder shows that the registry was read.
    const std::vector<Value> valid = {
        {L"LogFolder", std::nullopt, L"C:\\Logs\\"}, {L"LogLevel", 3}, {L"LogMaxSize", 0x200000}};
    // Appends to a copy of the valid set. Values are written in order, so a repeated name
    // overwrites the earlier one: LogLevel 3 followed by LogLevel 0 leaves 0 in the registry.
    auto with = [&](std::vector<Value> extra) {
        std::vector<Value> v = valid;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    // A bad general value gives 87, and a level or size out of range is still handed back as read.
    // A bad override is dropped and the result stays 0. Levels go from general to module to module
    // and tag, each step needing the one before: with 3, then 9, then 1, the 9 is refused, the 1
    // is not reached and 3 remains. Both size limits are inclusive, from 0x80000 to 0x2000000.
    const Case cases[] = {
        {"no key: defaults, no complaint", false, {}, def, 3, 0x200000, 0},
        {"empty key: defaults, 87", true, {}, def, 3, 0x200000, 87},
        {"all valid", true, valid, L"C:\\Logs\\", 3, 0x200000, 0},
        {"a trailing backslash is added", true, with({{L"LogFolder", std::nullopt, L"C:\\Logs"}}),
         L"C:\\Logs\\", 3, 0x200000, 0},
        {"an expandable folder is taken unexpanded", true,
         with({{L"LogFolder", std::nullopt, L"%SystemRoot%\\L"}}), L"%SystemRoot%\\L\\", 3, 0x200000, 0},
        {"a POSIX folder is refused as unusable: the default, 87", true,
         with({{L"LogFolder", std::nullopt, L"/var/log/x"}}), def, 3, 0x200000, 87},
        {"level 0 is kept as read, 87", true, with({{L"LogLevel", 0}}), L"C:\\Logs\\", 0, 0x200000, 87},
        {"level 6 is kept as read, 87", true, with({{L"LogLevel", 6}}), L"C:\\Logs\\", 6, 0x200000, 87},
        {"the module's level replaces", true, with({{L"LogLevel (ZRWBEMSERVER)", 5}}), L"C:\\Logs\\", 5,
         0x200000, 0},
        {"the module and tag level replaces in turn", true,
         with({{L"LogLevel (ZRWBEMSERVER)", 5}, {L"LogLevel (ZRWBEMSERVER:ZRWMIPROC.DLL)", 1}}),
         L"C:\\Logs\\", 1, 0x200000, 0},
        {"value names are matched without regard to case", true,
         with({{L"loglevel (zrwbemserver)", 4}, {L"LOGLEVEL (zrwbemserver:zrwmiproc.dll)", 2}}),
         L"C:\\Logs\\", 2, 0x200000, 0},
        {"the tag level is read only after an accepted module level", true,
         with({{L"LogLevel (ZRWBEMSERVER)", 9}, {L"LogLevel (ZRWBEMSERVER:ZRWMIPROC.DLL)", 1}}),
         L"C:\\Logs\\", 3, 0x200000, 0},
        {"no replacement after an out-of-range level", true,
         with({{L"LogLevel", 0}, {L"LogLevel (ZRWBEMSERVER)", 4}}), L"C:\\Logs\\", 0, 0x200000, 87},
        {"a level of another type: default, 87", true, with({{L"LogLevel", std::nullopt, L"2"}}),
         L"C:\\Logs\\", 3, 0x200000, 87},
        {"512 KiB is accepted", true, with({{L"LogMaxSize", 0x80000}}), L"C:\\Logs\\", 3, 0x80000, 0},
        {"32 MiB is accepted", true, with({{L"LogMaxSize", 0x2000000}}), L"C:\\Logs\\", 3, 0x2000000, 0},
        {"one below 512 KiB is kept as read, 87", true, with({{L"LogMaxSize", 0x7FFFF}}), L"C:\\Logs\\", 3,
         0x7FFFF, 87},
        {"one above 32 MiB is kept as read, 87", true, with({{L"LogMaxSize", 0x2000001}}), L"C:\\Logs\\", 3,
         0x2000001, 87},
        {"the module's size replaces", true, with({{L"LogMaxSize (ZRWBEMSERVER)", 0x100000}}), L"C:\\Logs\\",
         3, 0x100000, 0},
        {"an out-of-range module size does not", true, with({{L"LogMaxSize (ZRWBEMSERVER)", 0x10}}),
         L"C:\\Logs\\", 3, 0x200000, 0},
        {"every value is read whatever happened before",
         true,
         {{L"LogLevel", 9}, {L"LogMaxSize", 0x90000}},
         def,
         9,
         0x90000,
         87},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own root: the last one sets no LogFolder and expects the default,
        // which a folder left by an earlier case would spoil.
        zr::test::TempRoot root;
        // Matters for the empty key row, as no value is written there that would create the key on
        // the way.
        if (c.key) test::CreateKey(kKey);
        for (const Value& v : c.values) {
            if (v.dword) {
                SetDword(kKey, v.name, *v.dword);
            } else {
                // A percent sign selects REG_EXPAND_SZ, so the %SystemRoot% row is stored as an
                // expandable string and the other folders as plain ones.
                SetString(kKey, v.name, v.text,
                          std::wstring(v.text).find(L'%') != std::wstring::npos ? REG_EXPAND_SZ : REG_SZ);
            }
        }
        CCommonLog log;
        // These start empty and zero, so a row that expects the defaults passes only if the call
        // fills them in.
        std::wstring folder;
        DWORD level = 0;
        DWORD size = 0;
        EXPECT_EQ(log.ReadSettingsFor(kModule, kTag, &folder, &level, &size), c.result);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(size, c.size);
    }
}

// The root is a member and the log is a local of each test, so the log is destroyed first.
class CommonLogFile : public ::testing::Test {
  protected:
    std::wstring Current() const { return DefaultFolder() + kModule + L".log"; }
    // Name the full file takes on rotation; one such generation is kept.
    std::wstring Previous() const { return DefaultFolder() + kModule + L".lo_"; }
    zr::test::TempRoot root_;
};

// ReadSettingsFor answers 87 for level 0, yet LogInit succeeds and keeps the level. That lets
// through both the Verbose line of LogInit itself and a Debug line of level 1.
TEST_F(CommonLogFile, AtLevel0EveryLineIsWrittenInUtf16WithCrLf) {
    SetDword(kKey, L"LogLevel", 0);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(kModule, kTag), 0u);
    EXPECT_EQ(log.Level(), 0u);
    EXPECT_EQ(log.BasePath(), DefaultFolder() + kModule);
    // An empty source leaves out the "source| " part of the line. The trade mark sign lies outside
    // the 8-bit range, so it survives only if whole UTF-16 units are written.
    ASSERT_EQ(log.WriteLine(L"", 1, L"plain \u2122"), 0u);

    const std::string bytes = test::ReadBytes(Current());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF) << "no byte-order mark";
    EXPECT_EQ(bytes[1], '\0') << "UTF-16LE: the high byte of an ASCII digit";
    const std::wstring text = test::Utf16Text(bytes);
    // The Module field shows the tag, not the module that names the file. Level 0 prints as N/A,
    // and the size is decimal: 0x200000 is 2097152.
    const std::wregex line1(
        LR"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[Verbose\] ZRWmiProc\.DLL!CCommonLog::LogInit\| )"
        LR"(A logging interface is initialized \(Module="ZRWmiProc\.DLL", Level=N/A, size=2097152\)\r\n)");
    const std::wregex line2(LR"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3} \[Debug\] plain \u2122\r\n)");
    // Splits just after the first line end. Without one, npos + 2 wraps round to 1, still a valid
    // position in the text, and the matches below fail instead of substr throwing.
    const std::size_t split = text.find(L"\r\n") + 2;
    EXPECT_TRUE(std::regex_match(text.substr(0, split), line1)) << zr::platform::WideToUtf8(text);
    EXPECT_TRUE(std::regex_match(text.substr(split), line2)) << zr::platform::WideToUtf8(text);
}

// The line LogInit writes is Verbose, which is level 2 and so below the default of 3. The file is
// created all the same.
TEST_F(CommonLogFile, AtTheDefaultLevelNothingIsWrittenAtInit) {
    CCommonLog log;
    ASSERT_EQ(log.LogInit(kModule, kTag), 0u);
    EXPECT_EQ(log.Level(), 3u);
    EXPECT_EQ(log.MaxSize(), 0x200000u);
    // Checked separately because ReadBytes gives an empty string for a missing file as well.
    EXPECT_TRUE(test::Exists(Current()));
    EXPECT_EQ(test::ReadBytes(Current()), "");
}

TEST_F(CommonLogFile, AFileOfExactlyTheMaximumSizeIsRotatedBeforeTheNextLine) {
    SetDword(kKey, L"LogMaxSize", 0x80000);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(kModule, kTag), 0u);
    const std::string full(0x80000, 'a');
    // Leaves 524286 bytes, two under the limit, which keeps the size a whole number of UTF-16
    // units. The size is tested before a line is added, so this line still goes into the same file
    // and carries it past 524288.
    test::WriteBytes(Current(), full.substr(0, 0x80000 - 2));
    // A marker that must survive the first write and be replaced by the second.
    test::WriteBytes(Previous(), "older generation");

    ASSERT_EQ(log.WriteLine(L"", 3, L"first"), 0u);
    EXPECT_EQ(test::ReadBytes(Previous()), "older generation") << "one byte short: no rotation";
    EXPECT_GT(test::ReadBytes(Current()).size(), 0x80000u) << "a file may pass the maximum by one line";

    test::WriteBytes(Current(), full);
    ASSERT_EQ(log.WriteLine(L"", 3, L"second"), 0u);
    EXPECT_EQ(test::ReadBytes(Previous()), full) << "the full file became the previous generation";
    const std::wstring now = test::Utf16Text(test::ReadBytes(Current()));
    EXPECT_NE(now.find(L"[Information] second\r\n"), std::wstring::npos);
    EXPECT_EQ(now.find(L"first"), std::wstring::npos);
}

TEST_F(CommonLogFile, AFolderThatCannotBeWrittenFallsBackToTheDefault) {
    SetString(kKey, L"LogFolder", L"C:\\no\\such\\folder");
    // Level 2 lets the Verbose line of LogInit through, so the fallback file has text to search.
    // At the default level it would be empty.
    SetDword(kKey, L"LogLevel", 2);
    CCommonLog log;
    ASSERT_EQ(log.LogInit(kModule, kTag), 0u);
    EXPECT_EQ(log.BasePath(), DefaultFolder() + kModule);
    EXPECT_NE(test::Utf16Text(test::ReadBytes(Current())).find(L"Level=Verbose"), std::wstring::npos);
}

TEST_F(CommonLogFile, AConfiguredFolderGetsItsBackslash) {
    // WriteBytes creates the parent folder, and that is the purpose of this file. Without a usable
    // folder LogInit would fall back to the default one.
    test::WriteBytes(L"C:\\Logs\\keep", "");
    SetString(kKey, L"LogFolder", L"C:\\Logs");
    CCommonLog log;
    ASSERT_EQ(log.LogInit(kModule, kTag), 0u);
    EXPECT_EQ(log.BasePath(), std::wstring(L"C:\\Logs\\") + kModule);
    EXPECT_TRUE(test::Exists(std::wstring(L"C:\\Logs\\") + kModule + L".log"));
}

// The trace helpers over an installed trace log.
class Trace : public ::testing::Test {
  protected:
    void SetUp() override { InstallTraceLog(&log_); }
    // Runs before the fixture's members are destroyed, so the trace helpers do not keep a pointer
    // to a dead log.
    void TearDown() override { InstallTraceLog(nullptr); }
    std::wstring Text() const {
        return test::Utf16Text(test::ReadBytes(DefaultFolder() + kModule + L".log"));
    }
    // Declared before log_ and therefore destroyed after it.
    zr::test::TempRoot root_;
    CCommonLog log_;
};

// The log is installed but not initialized: the helpers return 0 as if all were well, and no file
// appears.
TEST_F(Trace, BeforeLogInitNothingIsWritten) {
    EXPECT_EQ(TraceAt(5, L"CZRProcessorProv::Initialize", L"Cannot return instances"), 0u);
    Lock();
    SetFunction(L"X::Y");
    EXPECT_EQ(TraceError(L"Cannot return instances"), 0u);
    Unlock();
    EXPECT_FALSE(test::Exists(DefaultFolder() + kModule + L".log"));
}

// At the default level 3 the Verbose call is filtered out but still returns 0, while Information
// and Error are written.
TEST_F(Trace, TheLevelFiltersAndTheSourceNamesTagAndFunction) {
    ASSERT_EQ(log_.LogInit(kModule, kTag), 0u);
    Lock();
    SetFunction(L"CZRProcessorProv::CreateInstanceEnumAsync");
    EXPECT_EQ(TraceVerbose(L"Entering"), 0u);
    EXPECT_EQ(TraceInformation(L"Returning %d instances", 4), 0u);
    Unlock();
    // Carries its own function name and is called outside Lock, unlike the helpers above, which
    // take the name from SetFunction.
    TraceAt(5, L"CZRProcessorProv::GetInstanceByPath", L"Cannot return instance by path");
    const std::wstring text = Text();
    EXPECT_EQ(text.find(L"Entering"), std::wstring::npos);
    EXPECT_NE(
        text.find(L" [Information] ZRWmiProc.DLL!CZRProcessorProv::CreateInstanceEnumAsync| Returning 4 "
                  L"instances\r\n"),
        std::wstring::npos)
        << zr::platform::WideToUtf8(text);
    EXPECT_NE(
        text.find(
            L" [Error] ZRWmiProc.DLL!CZRProcessorProv::GetInstanceByPath| Cannot return instance by path"),
        std::wstring::npos);
}

TEST_F(Trace, OutsideTextIsNeverAFormat) {
    SetDword(kKey, L"LogLevel", 1);
    ASSERT_EQ(log_.LogInit(kModule, kTag), 0u);
    // The text goes in as the argument of "%s", so its percent signs must come out unchanged. Read
    // as a format, it would ask for arguments that were not passed.
    TraceAt(2, L"F::G", L"%s", L"100% %s %d");
    EXPECT_NE(Text().find(L"F::G| 100% %s %d\r\n"), std::wstring::npos);
}

}  // namespace
}  // namespace zr::log
