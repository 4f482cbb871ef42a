// zrwmi reg end to end: real zrwmi processes on two machine roots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

// A status of -1 means the process did not exit normally, for example because a signal ended it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a run that produced no file looks like
// one without output.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs zrwmi with `args` on `root`, its streams caught in files beside the root.
Outcome Zrwmi(const std::string& root, const std::vector<std::string>& args) {
    const std::string zrwmi = zr::test::BuildBinPath("zrwmi");
    const std::string out = root + ".out";
    const std::string err = root + ".err";
    // Owns the argument strings. The argv pointers in the child point into them, so they are built
    // before the fork and not changed after it.
    std::vector<std::string> words = {zrwmi, "--root", root};
    words.insert(words.end(), args.begin(), args.end());
    Outcome run;
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard input is empty, so a command that asks for confirmation meets the end of input
        // and cannot hang the test.
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        dup2(null_fd, 0);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the caller sees status 127.
        _exit(127);
    }
    int status = 0;
    // The output files are complete only once the process has ended, so they are read after the
    // wait.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Slurp(out);
    run.err = Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

std::vector<std::string> Reg(std::vector<std::string> args) {
    args.insert(args.begin(), "reg");
    return args;
}

class RegCommandCliTest : public testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running, so a build without the program reports
    // skipped tests and not failures.
    void SetUp() override {
        if (!std::filesystem::exists(zr::test::BuildBinPath("zrwmi"))) GTEST_SKIP() << "zrwmi is not built";
    }
};

TEST_F(RegCommandCliTest, ARegFileRoundTripsBetweenTwoRoots) {
    zr::test::TempRoot first;
    zr::test::TempRoot second;
    const std::string key = "HKLM\\Software\\Zerant\\WBEM";
    // The rows cover a number, a string with a variable, a string with quotes that relies on the
    // default type, and a list. No shell is involved, so %WINDIR% and the quotes reach the program
    // as written. In the list, \0 parts the strings "x" and "y z".
    for (const std::vector<std::string>& add : {
             std::vector<std::string>{"add", key, "/v", "LogLevel", "/t", "REG_DWORD", "/d", "2", "/f"},
             std::vector<std::string>{"add", key, "/v", "LogFolder", "/t", "REG_EXPAND_SZ", "/d",
                                      "%WINDIR%\\logs\\", "/f"},
             std::vector<std::string>{"add", key + "\\ServerLOGGING", "/v", "LOGFILENAME", "/d",
                                      "C:\\a \"b\".log", "/f"},
             std::vector<std::string>{"add", key, "/v", "Kinds", "/t", "REG_MULTI_SZ", "/d", "x\\0y z", "/f"},
         }) {
        Outcome r = Zrwmi(first.Path(), Reg(add));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "The operation completed successfully.\n");
    }
    // A host path that both processes can open, whichever root they work on.
    const std::string file = first.Path() + "/wbem.reg";
    ASSERT_EQ(Zrwmi(first.Path(), {"reg", "export", key, file}).status, 0);
    // Taken after the export so that the second root's listing can be compared with it as a whole,
    // including the order of keys and values.
    Outcome before = Zrwmi(first.Path(), {"reg", "query", key, "/s"});
    ASSERT_EQ(before.status, 0);

    // Every root holds the product's key; its values come with the import.
    EXPECT_EQ(Zrwmi(second.Path(), {"reg", "query", key, "/v", "LogLevel"}).status, 1);
    Outcome imported = Zrwmi(second.Path(), {"reg", "import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    Outcome after = Zrwmi(second.Path(), {"reg", "query", key, "/s"});
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("    LOGFILENAME    REG_SZ    C:\\a \"b\".log\n"), std::string::npos)
        << after.out;
}

TEST_F(RegCommandCliTest, UsageErrorsExitWithTwoAndFailuresWithOne) {
    zr::test::TempRoot root;
    Outcome usage = Zrwmi(root.Path(), {"reg", "query"});
    EXPECT_EQ(usage.status, 2);
    Outcome bad = Zrwmi(root.Path(), {"reg", "frob"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("zrwmi reg query KEY"), std::string::npos) << bad.err;
    Outcome missing = Zrwmi(root.Path(), {"reg", "query", "HKLM\\Software\\Nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("unable to find the specified registry key or value"), std::string::npos);
    const std::string broken = root.WriteFile(
        "bad.reg", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\S]\n\"v\"=word:1\n");
    Outcome import = Zrwmi(root.Path(), {"reg", "import", broken});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find(broken + ", line 3:"), std::string::npos) << import.err;
}

}  // namespace
