/*
 * Configures CServerLog from the registry, writes through its calls for errors, warnings and
 * information, and reads the file back. Configure comes before the first write, because it settles
 * the path, the level and the mask of kinds. The later tests cover the trimming of a large file
 * and the named semaphore that writers of one file share. They open that semaphore by name to
 * stand in for another writer.
 */
#include "log/server_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "platform/kernel_objects.h"
#include "tests/log/log_test_support.h"
#include "tests/support/temp_root.h"

namespace zr::log {
namespace {

constexpr const wchar_t* kKey = L"Software\\Zerant\\WBEM\\ServerLOGGING";
constexpr const wchar_t* kDefaultPath = L"C:\\Windows\\system32\\wbem\\logs\\zrwbems.log";

class ServerLog : public ::testing::Test {
  protected:
    // Gives each test an empty default file, and creates its folder on the way.
    void SetUp() override { test::WriteBytes(kDefaultPath, ""); }
    std::string Text() const { return test::ReadBytes(kDefaultPath); }
    zr::test::TempRoot root_;
};

// Level 1 with mask 7 lets through the level 1 call of all three kinds. The level 2 calls return 0
// although nothing is written.
TEST_F(ServerLog, DefaultsWriteLevel1OfEveryKindInTheLineFormat) {
    CServerLog log;
    log.SetPrefix(L"Mutex::");
    ASSERT_EQ(log.Configure(), 0u);
    EXPECT_EQ(log.FilePath(), kDefaultPath);
    EXPECT_EQ(log.Level(), 1);
    EXPECT_EQ(log.TypeMask(), 7u);
    EXPECT_EQ(log.Error1(L"CreateSemaphore(Mutex) failed.  Last error:  %d", 206), 0u);
    EXPECT_EQ(log.Warning1(L"w%d", 1), 0u);
    EXPECT_EQ(log.Information1(L"i%s", L"1"), 0u);
    EXPECT_EQ(log.Error2(L"not written"), 0u);
    EXPECT_EQ(log.Information2(L"not written"), 0u);
    // The match covers the whole file, so it also proves that the level 2 calls left nothing
    // behind. The milliseconds follow a colon here, and the prefix stands directly before the
    // message.
    const std::regex lines(
        R"( \[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] \[Error\] - Mutex::CreateSemaphore\(Mutex\) failed\.  Last error:  206\r\n)"
        R"( \[[^\]]+\] \[Warning\] - Mutex::w1\r\n)"
        R"( \[[^\]]+\] \[Information\] - Mutex::i1\r\n)");
    EXPECT_TRUE(std::regex_match(Text(), lines)) << Text();
}

TEST_F(ServerLog, RegistrySettingsChooseFileLevelAndKinds) {
    struct Case {
        const char* name;
        bool file_name;
        std::optional<DWORD> level;
        std::optional<DWORD> type;
        std::vector<const char*> written;
    };
    // A message is written when its level is not above LEVEL and its kind is in TYPE. In the last
    // row LEVEL 2 and TYPE 4 are set but ignored, so level 1 and all kinds apply: W1 appears and
    // E2 does not.
    const Case cases[] = {
        {"TYPE 4: errors only", true, std::nullopt, 4, {"E1"}},
        {"LEVEL 2: level 2 too", true, 2, std::nullopt, {"E1", "W1", "E2", "W2"}},
        {"LEVEL 0: nothing of level 1", true, 0, std::nullopt, {}},
        {"without LOGFILENAME, LEVEL and TYPE are not read", false, 2, 4, {"E1", "W1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zr::test::TempRoot root;
        const std::wstring path = L"C:\\Logs\\server.log";
        test::WriteBytes(path, "");
        // SetUp ran before this case's root existed, so the default file is made again.
        test::WriteBytes(kDefaultPath, "");
        if (c.file_name) test::SetString(kKey, L"LOGFILENAME", path);
        if (c.level) test::SetDword(kKey, L"LEVEL", *c.level);
        if (c.type) test::SetDword(kKey, L"TYPE", *c.type);
        CServerLog log;
        ASSERT_EQ(log.Configure(), 0u);
        EXPECT_EQ(log.FilePath(), c.file_name ? path : kDefaultPath);
        log.Error1(L"E1");
        log.Warning1(L"W1");
        log.Error2(L"E2");
        log.Warning2(L"W2");
        std::string expected;
        for (const char* w : c.written) expected += w;
        std::string got;
        const std::string text = test::ReadBytes(log.FilePath());
        // Captures the message between "] - " and the line end. The captures are joined, so
        // "E1W1E2W2" checks the order as well as the selection.
        const std::regex message(R"(\] - (\w+)\r\n)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), message); it != std::sregex_iterator();
             ++it) {
            got += (*it)[1].str();
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(ServerLog, AnEmptyFileNameLeavesItUnconfigured) {
    test::SetString(kKey, L"LOGFILENAME", L"");
    CServerLog log;
    EXPECT_EQ(log.Configure(), 87u);
}

// Whole lines of exactly `bytes` bytes.
std::string Lines(std::size_t bytes) {
    std::string text;
    // A numbered line takes 13 bytes, and the loop stops with 20 to 32 bytes left for the last
    // one. For 200000 it adds 15383 lines, 199979 bytes, and the last line fills the remaining 21
    // with 14 x's and 7 fixed characters.
    for (int i = 0; text.size() + 32 < bytes; ++i) text += "line " + std::to_string(100000 + i) + "\r\n";
    text += "line " + std::string(bytes - text.size() - 7, 'x') + "\r\n";
    return text;
}

TEST_F(ServerLog, TheFileIsCutBackOnlyFrom200000Bytes) {
    CServerLog log;
    ASSERT_EQ(log.Configure(), 0u);

    const std::string short_of = Lines(199999);
    test::WriteBytes(kDefaultPath, short_of);
    ASSERT_EQ(log.Error1(L"after"), 0u);
    // Compared inside EXPECT_TRUE so that a failure does not print some 200000 bytes.
    EXPECT_TRUE(Text().substr(0, short_of.size()) == short_of) << "one byte short: not trimmed";

    const std::string full = Lines(200000);
    test::WriteBytes(kDefaultPath, full);
    ASSERT_EQ(log.Error1(L"after"), 0u);
    const std::string text = Text();
    const std::size_t line_end = text.find("after\r\n");
    ASSERT_NE(line_end, std::string::npos);
    // Goes back from the last "] [Error]" to the " [" that opens its time stamp. What stands
    // before that is the part kept from the old file.
    const std::string kept = text.substr(0, text.rfind(" [", text.rfind("] [Error]")));
    // May be less than 100000, since a line cut at the front is dropped whole.
    EXPECT_LE(kept.size(), 100000u);
    EXPECT_EQ(kept.rfind("line ", 0), 0u) << "the kept part begins with a whole line";
    EXPECT_TRUE(full.substr(full.size() - kept.size()) == kept) << "it is the end of the old file";
}

TEST_F(ServerLog, AWriterWithoutTheSemaphoreWithin1000MsWritesNothing) {
    CServerLog log;
    ASSERT_EQ(log.Configure(), 0u);
    // The name is the file's path in capitals without its backslashes. The semaphore already
    // exists, so the initial count of 0 given here has no effect.
    HANDLE held = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Takes the only count, as a writer in another process would.
    ASSERT_EQ(WaitForSingleObject(held, 0), WAIT_OBJECT_0);
    EXPECT_EQ(log.Error1(L"lost"), WAIT_TIMEOUT);
    EXPECT_EQ(Text(), "");
    // Gives the count back; the same log object then writes again, and only the message that timed
    // out is lost.
    ReleaseSemaphore(held, 1, nullptr);
    EXPECT_EQ(log.Error1(L"kept"), 0u);
    EXPECT_NE(Text().find("kept"), std::string::npos);
    CloseHandle(held);
}

TEST_F(ServerLog, ASecondWriterOfTheSameFileDoesNotRaiseTheCount) {
    CServerLog first;
    CServerLog second;
    ASSERT_EQ(first.Configure(), 0u);
    ASSERT_EQ(second.Configure(), 0u);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, L"C:WINDOWSSYSTEM32WBEMLOGSZRWBEMS.LOG");
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
    // Both logs opened the same semaphore, and its count is still 1: the first wait took it and
    // nothing is left for this one. If each log had added a count, this wait would succeed and two
    // writers could be in the file at once.
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    ReleaseSemaphore(sem, 1, nullptr);
    CloseHandle(sem);
}

}  // namespace
}  // namespace zr::log
