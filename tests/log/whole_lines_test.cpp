// Both log files hold whole lines only: a line that does not fit (a full disk, a file size limit)
// is taken back and its error returned, and a line cut short earlier is ended before the next one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "log/common_log.h"
#include "log/server_log.h"
#include "platform/machine_root.h"
#include "tests/log/log_test_support.h"
#include "tests/support/temp_root.h"

namespace zr::log {
namespace {

constexpr DWORD kErrorDiskFull = 112;
constexpr DWORD kErrorFileTooLarge = 223;

// While it lives, no file of the process may grow beyond `bytes` (writes past it fail with EFBIG).
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previous_handler_)(int) = nullptr;
};

// One of the two logs, opened on a fresh root, with the text of its file as 8-bit characters.
struct LogUnderTest {
    const char* name;
    std::wstring path;
    std::size_t unit;  // bytes per character
    std::function<DWORD(const std::wstring&)> write;

    std::string Text() const {
        const std::string bytes = test::ReadBytes(path);
        if (unit == 1) return bytes;
        std::string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
        return text;
    }
};

class WholeLines : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(common_.LogInit(L"ZRWBEMServer", L"ZRWmiProc.DLL"), 0u);
        test::WriteBytes(kServerPath, "");
        ASSERT_EQ(server_.Configure(), 0u);
        logs_ = {
            {"module log", common_.BasePath() + L".log", 2,
             [this](const std::wstring& m) { return common_.WriteLine(L"", 3, m); }},
            {"server log", kServerPath, 1,
             [this](const std::wstring& m) { return server_.Error1(L"%s", m.c_str()); }},
        };
    }
    static constexpr const wchar_t* kServerPath = L"C:\\Windows\\system32\\wbem\\logs\\zrwbems.log";
    zr::test::TempRoot root_;
    CCommonLog common_;
    CServerLog server_;
    std::vector<LogUnderTest> logs_;
};

TEST_F(WholeLines, ALineThatDoesNotFitIsTakenBackAndTheNextOneIsWhole) {
    for (const LogUnderTest& log : logs_) {
        SCOPED_TRACE(log.name);
        ASSERT_EQ(log.write(L"first line"), 0u);
        const std::string before = test::ReadBytes(log.path);
        {
            // Room for a few bytes of the next line only: the write is cut short by the limit.
            ScopedFileSizeLimit limit(before.size() + 7);
            EXPECT_EQ(log.write(L"a line that does not fit"), kErrorFileTooLarge);
        }
        EXPECT_EQ(test::ReadBytes(log.path), before) << "the part written was taken back";
        ASSERT_EQ(log.write(L"after the full disk"), 0u);
        const std::string text = log.Text();
        EXPECT_EQ(text.find("does not fit"), std::string::npos) << text;
        EXPECT_NE(text.find("first line\r\n"), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with("after the full disk\r\n")) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    }
}

TEST_F(WholeLines, AFullDiskIsReportedAsSuch) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (const LogUnderTest& log : logs_) {
        SCOPED_TRACE(log.name);
        const std::string file = zr::platform::MapWindowsPath(log.path);
        std::filesystem::remove(file);
        std::filesystem::create_symlink("/dev/full", file);
        EXPECT_EQ(log.write(L"nowhere to go"), kErrorDiskFull);
    }
}

TEST_F(WholeLines, ALineLeftCutShortIsEndedBeforeTheNextOne) {
    struct Case {
        const char* what;
        std::size_t cut;  // bytes of the fragment's last line kept
    };
    for (const LogUnderTest& log : logs_) {
        ASSERT_EQ(log.write(L"whole"), 0u);
        const std::string whole = test::ReadBytes(log.path);
        ASSERT_EQ(log.write(L"fragment of a line"), 0u);
        const std::string two = test::ReadBytes(log.path);
        // Cut within the second line, at an even and (for the UTF-16 file) at an odd byte.
        for (const Case& c : {Case{"at a character", 20}, Case{"within a character", 21}}) {
            SCOPED_TRACE(std::string(log.name) + ", cut " + c.what);
            test::WriteBytes(log.path, two.substr(0, whole.size() + c.cut));
            ASSERT_EQ(log.write(L"next"), 0u);
            const std::string text = log.Text();
            EXPECT_TRUE(text.ends_with("\r\n")) << text;
            EXPECT_EQ(text.find("fragment of a line"), std::string::npos);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3)
                << "whole, the ended fragment, next: " << text;
            const std::size_t next = text.rfind("\r\n", text.size() - 3);
            ASSERT_NE(next, std::string::npos);
            EXPECT_NE(text.find("next\r\n", next), std::string::npos)
                << "the new line starts a line: " << text;
            if (log.unit == 2) {
                EXPECT_EQ(test::ReadBytes(log.path).size() % 2, 0u) << "no half character stays";
            }
        }
    }
}

}  // namespace
}  // namespace zr::log
