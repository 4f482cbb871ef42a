// A disk that is full, or a file size limit: every command that cannot write what it has to write
// fails, names the file with the system's reason and the Windows code, and leaves the file it
// would have replaced as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

// In the child: no file may grow beyond `bytes`.
std::function<bool()> FileSizeLimit(rlim_t bytes) {
    return [bytes] {
        signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec: a write past the limit fails with EFBIG
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    };
}

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first use compiles the schema and registers the provider.
        ASSERT_EQ(RunZrwmi(root_.Path(), {"classes"}, "setup").exit_code, 0);
        ASSERT_EQ(
            RunZrwmi(root_.Path(), {"reg", "add", "HKLM\\Software\\T", "/v", "A", "/d", "1", "/f"}, "setup")
                .exit_code,
            0);
    }
    std::string Hive(const char* name) const { return root_.Path() + "/registry/" + name + ".reg"; }
    zr::test::TempRoot root_;
};

TEST_F(FullDisk, WritesThatDoNotFitFailNamingTheFileAndReasonAndChangeNothing) {
    const std::string big(4000, 'x');
    const std::string mof = root_.WriteFile("t.mof", "// " + big + "\nclass ZT_Full { string Name; };\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string hive;  // the file that must stay as it was; empty: none
        std::string names;
    };
    const Case cases[] = {
        {"reg add",
         {"reg", "add", "HKLM\\Software\\T", "/v", "B", "/d", big, "/f"},
         Hive("HKLM"),
         "cannot write " + Hive("HKLM") + ": File too large (error 223)"},
        {"reg import",
         {"reg", "import",
          root_.WriteFile("big.reg", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Big]\n\"B\"=\"" + big + "\"\n")},
         Hive("HKCR"),
         "cannot write " + Hive("HKCR") + ": File too large (error 223)"},
        {"register",
         {"register"},
         Hive("HKCR"),
         "cannot write " + Hive("HKCR") + ": File too large (error 223)"},
        {"mofcomp", {"mofcomp", mof}, "", "File too large (error 223)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = c.hive.empty() ? "" : Slurp(c.hive);
        const Finished f = RunZrwmi(root_.Path(), c.args, "full", "", FileSizeLimit(1000));
        ASSERT_TRUE(f.in_time);
        EXPECT_EQ(f.exit_code, 1) << f.out << f.err;
        EXPECT_NE(f.err.find(c.names), std::string::npos) << f.err;
        if (!c.hive.empty()) {
            EXPECT_TRUE(Slurp(c.hive) == before) << "the hive was changed";
        }
    }
    EXPECT_EQ(RunZrwmi(root_.Path(), {"enum", "ZT_Full"}, "after").exit_code, 1) << "the class was not kept";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.Path())) {
        EXPECT_EQ(entry.path().filename().string().find(".new."), std::string::npos) << entry.path();
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST_F(FullDisk, OutputToAFullDeviceIsAFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const Finished exported =
        RunZrwmi(root_.Path(), {"reg", "export", "HKLM\\Software\\T", "/dev/full", "/y"}, "export");
    EXPECT_EQ(exported.exit_code, 1);
    EXPECT_NE(exported.err.find("cannot write /dev/full: No space left on device (error 112)"),
              std::string::npos)
        << exported.err;
    const auto to_full = [] { return dup2(open("/dev/full", O_WRONLY), 1) == 1; };
    for (const std::vector<std::string>& args : {std::vector<std::string>{"classes"},
                                                 {"reg", "query", "HKLM\\Software\\T"},
                                                 {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"}}) {
        SCOPED_TRACE(args[0]);
        const Finished f = RunZrwmi(root_.Path(), args, "stdout", "", to_full);
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_NE(f.err.find("zrwmi: cannot write the output"), std::string::npos) << f.err;
    }
}

}  // namespace
}  // namespace zr::faults
