// The server log file that CMutex reports to, in a fresh machine root.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_root.h"
#include "tests/support/temp_root.h"

namespace zr::sync::test {

// root_ is constructed before the constructor body runs, so Folder already maps into the fresh
// root.
class ServerLogRoot {
  public:
    ServerLogRoot() { std::filesystem::create_directories(Folder()); }
    std::string Text() const {
        // A log that was never written reads as empty text, which is how tests check that nothing
        // was reported.
        std::ifstream in(Folder() + "/zrwbems.log", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int Count(const std::string& needle) const {
        const std::string text = Text();
        int n = 0;
        // The search resumes one character after each match, so overlapping matches count too.
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }

  private:
    std::string Folder() const { return zr::platform::MapWindowsPath(L"C:\\Windows\\system32\\wbem\\logs"); }
    zr::test::TempRoot root_;
};

// The error number follows this text in the log.
inline constexpr const char* kFailureLine = "[Error] - Mutex::CreateSemaphore(Mutex) failed.  Last error:  ";

}  // namespace zr::sync::test
