// Several processes compiling into one machine root at once: every file is kept, each under its
// own number, and a later load sees them all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host/repository/repository.h"
#include "tests/support/temp_root.h"

namespace zr::host {
namespace {

// Six processes each compile three classes into the same root. Forked children share no memory, so
// only what lies on disk can keep their file numbers apart.
TEST(RepositoryProcesses, ConcurrentWritersOfOneRootLoseNothing) {
    zr::test::TempRoot root;
    constexpr int kChildren = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Repository repository;
            std::string error;
            // Exit code 1 means the load failed, which skips the rounds, and 2 means a compile
            // failed, which ends them.
            int code = repository.Load(root.Path(), &error) == zr::com::WbemHr(WBEM_S_NO_ERROR) ? 0 : 1;
            for (int round = 0; round < 3 && code == 0; ++round) {
                const std::string text =
                    "class P" + std::to_string(i) + "_" + std::to_string(round) + " { };";
                if (repository.CompileMofText(text, "p.mof", true, &error) !=
                    zr::com::WbemHr(WBEM_S_NO_ERROR))
                    code = 2;
            }
            // Leaves at once, without running destructors or returning to the test runner.
            // Otherwise the child would destroy its own copy of `root`, which the parent and its
            // siblings still use, and go on into the parent's checks.
            _exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Repository repository;
    std::string error;
    ASSERT_EQ(repository.Load(root.Path(), &error), zr::com::WbemHr(WBEM_S_NO_ERROR)) << error;
    for (int i = 0; i < kChildren; ++i) {
        for (int round = 0; round < 3; ++round) {
            const std::wstring name = L"P" + std::to_wstring(i) + L"_" + std::to_wstring(round);
            EXPECT_TRUE(repository.FindClass(L"root\\default", name))
                << std::string(name.begin(), name.end());
        }
    }
    // Names starting with a dot are not kept MOF files, so they stay out of the count.
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.Path() + "/repository")) {
        if (entry.path().filename().string()[0] != '.') ++kept;
    }
    // Six children times three rounds make 18 files; two writers taking the same file name would
    // leave fewer.
    EXPECT_EQ(kept, static_cast<std::size_t>(kChildren * 3));
}

}  // namespace
}  // namespace zr::host
