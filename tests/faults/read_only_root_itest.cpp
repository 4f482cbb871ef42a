// A root that cannot be written (its folders and files read-only): what only reads still works,
// and what has to write fails with the file and the system's reason. Root ignores permissions, so
// when the tests run as root the root belongs to the user nobody and zrwmi runs as nobody.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

namespace fs = std::filesystem;

class ReadOnlyRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) GTEST_SKIP() << "running as root, and no user nobody to run zrwmi as";
            uid_ = nobody->pw_uid;
            gid_ = nobody->pw_gid;
        }
        // The root sits in a folder that everyone may pass through, apart from the test's own files.
        fs::permissions(io_.Path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        root_ = io_.Path() + "/machine";
        fs::create_directory(root_);
        if (uid_ != 0) {
            ASSERT_EQ(chown(root_.c_str(), uid_, gid_), 0);
        }
        ASSERT_EQ(Run({"classes"}).exit_code, 0);
        ASSERT_EQ(Run({"reg", "add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel", "/t", "REG_DWORD",
                       "/d", "2", "/f"})
                      .exit_code,
                  0);
        SetWritable(false);
    }
    void TearDown() override {
        if (!root_.empty() && fs::exists(root_)) SetWritable(true);
    }

    // zrwmi on the root, as the user the root belongs to.
    Finished Run(const std::vector<std::string>& args) {
        const uid_t uid = uid_;
        const gid_t gid = gid_;
        return RunZrwmi(root_, args, "run" + std::to_string(++runs_), io_.Path(), [uid, gid] {
            return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0);
        });
    }

    void SetWritable(bool writable) {
        const fs::perms write = fs::perms::owner_write;
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (!entry.is_symlink())
                fs::permissions(entry.path(), write,
                                writable ? fs::perm_options::add : fs::perm_options::remove);
        }
        fs::permissions(root_, write, writable ? fs::perm_options::add : fs::perm_options::remove);
    }

    zr::test::TempRoot io_;
    std::string root_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int runs_ = 0;
};

TEST_F(ReadOnlyRoot, ReadsWorkAndWritesFailNamingTheFileAndTheReason) {
    Finished f = Run({"reg", "query", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_NE(f.out.find("LogLevel    REG_DWORD    0x2"), std::string::npos) << f.out;

    f = Run({"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"});
    EXPECT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(Count(f.out, "instance of ZR_ProcessorChip"), 2) << f.err;

    const std::string hive = root_ + "/registry/HKLM.reg";
    const std::string before = Slurp(hive);
    f = Run({"reg", "add", "HKLM\\Software\\T", "/v", "A", "/d", "1", "/f"});
    EXPECT_EQ(f.exit_code, 1);
    // The hive's lock is the first file a write opens for writing.
    EXPECT_NE(f.err.find("cannot lock " + root_ + "/registry/HKLM.lock: Permission denied (error 5)"),
              std::string::npos)
        << f.err;
    EXPECT_TRUE(Slurp(hive) == before);

    f = Run({"register"});
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_NE(f.err.find("0x80070005"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find(root_ + "/registry/HKCR.lock: Permission denied (error 5)"), std::string::npos)
        << f.err;

    const std::string mof = io_.WriteFile("t.mof", "class ZT_ReadOnly { string Name; };\n");
    fs::permissions(mof, fs::perms::others_read, fs::perm_options::add);
    f = Run({"mofcomp", mof});
    EXPECT_EQ(f.exit_code, 1);
    EXPECT_NE(f.err.find(root_ + "/repository/"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("Permission denied (error 5)"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace zr::faults
