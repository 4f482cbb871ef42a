// Another user meets nothing of a root: its hives, logs and kernel objects cannot be opened, and
// zrwmi refuses a root that belongs to someone else. A child is run as the user "nobody", which
// needs root; elsewhere the tests skip.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine_root.h"
#include "sync/mutex.h"
#include "tests/faults/zrwmi_process.h"

namespace zr::faults {
namespace {

// Gives up root for good, so it may run only in a forked child. The order matters: once setuid has
// dropped the privilege, setgroups and setgid would be denied, so the user ID goes last. The &&
// chain stops at the first step that fails.
bool BecomeNobody() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
           setuid(nobody->pw_uid) == 0;
}

// Runs f in a child as "nobody"; its exit code (f's result), or -1 when the switch failed.
template <typename F>
int AsNobody(F f) {
    const pid_t pid = fork();
    // The child leaves through _exit, so it neither returns into the test runner nor runs the
    // destructors of objects copied by fork. Code 100 is reserved for a failed switch, so f must
    // return 0 to 99.
    if (pid == 0) _exit(BecomeNobody() ? f() : 100);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal also gives -1, so a crash cannot pass for a count of 0.
    return WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
}

class OtherUserTest : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running.
    void SetUp() override {
        if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
            GTEST_SKIP() << "needs root and the user nobody to run a child as another user";
        }
    }
};

TEST_F(OtherUserTest, CannotOpenTheHivesLogsOrKernelObjectsOfARoot) {
    zr::test::TempRoot root;
    // Writing a value makes sure that the HKLM hive file exists on disk; the enumeration that
    // follows produces the server log. Both are looked for by name below.
    ASSERT_EQ(RunZrwmi(root.Path(), {"reg", "add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel", "/t",
                                     "REG_DWORD", "/d", "0", "/f"})
                  .exit_code,
              0);
    const Finished f = RunZrwmi(root.Path(), {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"});
    ASSERT_EQ(f.exit_code, 0) << f.err;

    // Kernel objects live while someone holds them: these are the ones every request takes.
    zr::sync::CMutex inventory_mutex;
    inventory_mutex.SetName(L"ZR_CPU_Access");
    // Both mutexes stay locked until the child has finished, so their objects are still there when
    // it tries to open them.
    inventory_mutex.Lock();
    zr::sync::CMutex provider_mutex;
    provider_mutex.SetName(L"ZRProcessorChipProv");
    provider_mutex.Lock();
    // The paths are gathered while still root, so the child tries each one by name even where it
    // could not list the folder itself.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.Path())) {
        files.push_back(entry.path().string());
    }
    // The tag limits the search to this root's objects, as /dev/shm is shared by the whole
    // machine.
    const std::string shm_prefix = "zrwmi-" + zr::platform::MachineRootTag() + "-";
    std::vector<std::string> objects;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(shm_prefix, 0) == 0) objects.push_back("/" + name);
    }
    // Without these checks, empty lists would let the test pass with nothing tried.
    ASSERT_FALSE(objects.empty()) << "no kernel object of the root found";
    ASSERT_NE(std::find(files.begin(), files.end(), LogFolder(root.Path()) + "/ZRWBEMServer.log"),
              files.end());
    ASSERT_NE(std::find(files.begin(), files.end(), root.Path() + "/registry/HKLM.reg"), files.end());

    // Owner-only, whatever lies above them.
    for (const std::string& path : files) {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // The mask keeps the group and other bits: 0600 gives 0 and passes, 0640 gives 040 and
        // fails.
        EXPECT_EQ(st.st_mode & 077, 0u) << path;
    }
    for (const std::string& name : objects) {
        struct stat st {};
        ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << name;
    }
    const int opened = AsNobody([&] {
        int count = 0;
        for (const std::string& path : files) {
            for (int flags : {O_RDONLY, O_WRONLY, O_RDWR}) {
                const int fd = open(path.c_str(), flags);
                if (fd >= 0) ++count, close(fd);
            }
        }
        for (const std::string& name : objects) {
            // There is no write-only case here because shm_open takes only these two access modes.
            for (int flags : {O_RDONLY, O_RDWR}) {
                const int fd = shm_open(name.c_str(), flags, 0);
                if (fd >= 0) ++count, close(fd);
            }
        }
        // An exit status keeps only eight bits, so 256 opened files would come back as 0. The cap
        // also stays clear of the reserved 100.
        return count > 99 ? 99 : count;
    });
    provider_mutex.Unlock();
    inventory_mutex.Unlock();
    ASSERT_NE(opened, -1) << "cannot switch to the user nobody";
    EXPECT_EQ(opened, 0) << "another user opened files or kernel objects of the root";
}

TEST_F(OtherUserTest, ARootOfAnotherUserIsRefused) {
    zr::test::TempRoot mine;
    // A root that belongs to nobody, met by root.
    const std::string theirs = mine.Path() + "/theirs";
    std::filesystem::create_directory(theirs);
    const passwd* nobody = getpwnam("nobody");
    // Root can still write into this folder, so a refusal has to come from a check of the owner
    // and not from a denied write.
    ASSERT_EQ(chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Rows are padded with nullptr to three words. The last one only marks its place, since its
    // full arguments include the path from SampleTable().
    const char* commands[][3] = {
        {"classes", nullptr, nullptr}, {"reg", "query", "HKLM\\Software"}, {"--smbios", nullptr, nullptr}};
    for (const auto& command : commands) {
        std::vector<std::string> args;
        for (const char* word : command) {
            if (word != nullptr) args.push_back(word);
        }
        if (args[0] == "--smbios") args = {"--smbios", SampleTable(), "enum", "ZR_ProcessorChip"};
        SCOPED_TRACE(args[0]);
        const Finished f = RunZrwmi(theirs, args, "theirs", mine.Path());
        EXPECT_EQ(f.exit_code, 1);
        EXPECT_EQ(f.out, "");
        EXPECT_NE(f.err.find("zrwmi: the machine root " + theirs + " belongs to another user (uid " +
                             std::to_string(nobody->pw_uid) + ")"),
                  std::string::npos)
            << f.err;
        // Checked after each command, so the trace names the one that wrote.
        EXPECT_TRUE(std::filesystem::is_empty(theirs)) << "something was written into the other user's root";
    }
}

}  // namespace
}  // namespace zr::faults
