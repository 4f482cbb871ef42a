// zrwmi run as a child process on a machine root: its exit code and what it wrote.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace zr::host::test {

// An exit_code of -1 means that the child did not exit normally, for example that a signal ended
// it; 127 is also what RunZrwmi's child returns when execv fails.
struct ZrwmiResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string SlurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// zrwmi --root ROOT ARGS..., with input on its standard input.
inline ZrwmiResult RunZrwmi(const zr::test::TempRoot& root, const std::vector<std::string>& args,
                            const std::string& input = "") {
    const std::string in_path = root.WriteFile("io/in", input);
    const std::string out_path = root.Path() + "/io/out";
    const std::string err_path = root.Path() + "/io/err";
    std::vector<std::string> argv_text = {zr::test::BuildBinPath("zrwmi"), "--root", root.Path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        // O_TRUNC matters when a test runs the tool twice on one root: a shorter second output
        // would otherwise keep the tail of the first.
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ZrwmiResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = SlurpFile(out_path);
    r.err = SlurpFile(err_path);
    return r;
}

}  // namespace zr::host::test
