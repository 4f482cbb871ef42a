#include "host/cli/server_tool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

// Where an installed zrwmi finds zrwmi-serve, relative to its own folder (set by the install
// rules: /usr/bin -> /usr/libexec/zrwmi).
#ifndef ZR_INSTALLED_HELPER_DIR
#define ZR_INSTALLED_HELPER_DIR ""
#endif

namespace zr::cli {
namespace {

constexpr char kServerToolName[] = "zrwmi-serve";

// Beside this executable (the build tree), then the installed helper folder.
std::vector<std::filesystem::path> ServerToolCandidates() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::filesystem::path folder = exe.parent_path();
    return {folder / kServerToolName,
            (folder / ZR_INSTALLED_HELPER_DIR / kServerToolName).lexically_normal()};
}

}  // namespace

std::string ServerToolPath() {
    for (const std::filesystem::path& candidate : ServerToolCandidates()) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

int ExecServerTool(const std::vector<std::string>& words, CommandIo& io) {
    const std::string tool = ServerToolPath();
    if (tool.empty()) {
        io.err << "zrwmi: serve runs in " << kServerToolName << ", which is not installed (looked for";
        const char* separator = " ";
        for (const std::filesystem::path& candidate : ServerToolCandidates()) {
            io.err << separator << candidate.string();
            separator = " and ";
        }
        io.err << ")\n";
        return kExitFailed;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Nothing buffered may be lost or written twice.
    io.out.Flush();
    std::fflush(stdout);
    ::execv(tool.c_str(), argv.data());
    io.err << "zrwmi: serve: cannot run " << tool << ": " << std::strerror(errno) << "\n";
    return kExitFailed;
}

}  // namespace zr::cli
