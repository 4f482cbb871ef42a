// zrwmi as a child process on the current machine root, with a watchdog: a child that has not
// finished in time is killed and reported, so a deadlock fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_root.h"
#include "tests/support/temp_root.h"

namespace zr::faults {

struct Finished {
    bool in_time = false;
    int exit_code = -1;  // -1 when killed by a signal
    std::string out;
    std::string err;
};

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string SampleTable() {
    return std::string(ZR_SOURCE_DIR) + "/examples/two-socket-server.raw";
}

class ZrwmiProcess {
  public:
    // zrwmi --root ROOT ARGS...; its output goes to files named after tag under io_folder
    // (default: ROOT).
    // `in_child` runs in the child just before zrwmi starts (a limit, another user); when it
    // returns false the child ends with 126.
    ZrwmiProcess(const std::string& root, const std::vector<std::string>& args, const std::string& tag,
                 const std::string& io_folder = "", const std::function<bool()>& in_child = {})
        : out_((io_folder.empty() ? root : io_folder) + "/" + tag + ".out"),
          err_((io_folder.empty() ? root : io_folder) + "/" + tag + ".err") {
        std::vector<std::string> argv_text = {zr::test::BuildBinPath("zrwmi"), "--root", root};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            dup2(open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (in_child && !in_child()) _exit(126);
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ZrwmiProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ZrwmiProcess(const ZrwmiProcess&) = delete;
    ZrwmiProcess& operator=(const ZrwmiProcess&) = delete;

    bool Running() {
        if (reaped_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        status_ = status;
        return false;
    }

    // Waits at most the given time; kills the child when it is still running then.
    Finished Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        Finished f;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        f.in_time = !Running();
        if (!f.in_time) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
        }
        f.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        f.out = Slurp(out_);
        f.err = Slurp(err_);
        return f;
    }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

inline Finished RunZrwmi(const std::string& root, const std::vector<std::string>& args,
                         const std::string& tag = "run", const std::string& io_folder = "",
                         const std::function<bool()>& in_child = {}) {
    ZrwmiProcess p(root, args, tag, io_folder, in_child);
    return p.Wait();
}

inline int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

inline std::string LogFolder(const std::string& root) {
    return root + "/drive_c/Windows/system32/wbem/logs";
}

// The module log as 8-bit text (its UTF-16LE units narrowed), enough to look for ASCII messages.
inline std::string ModuleLogText(const std::string& path) {
    const std::string bytes = Slurp(path);
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
}

}  // namespace zr::faults
