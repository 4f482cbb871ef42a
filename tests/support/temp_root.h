// A fresh machine root for one test: a temporary folder made the process's root while the object
// lives, removed afterwards. Kernel object names and volatile keys are kept apart per root, so
// tests in parallel never meet.
#pragma once

#include <string>

namespace zr::test {

class TempRoot {
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return path_; }
    // Writes a file under the root (parents created); returns its POSIX path.
    std::string WriteFile(const std::string& relative, const std::string& bytes) const;

  private:
    std::string path_;
    std::string object_prefix_;  // of the root's kernel object files
};

// The path of a file of ../shared/data (next to the source tree), or empty when it is absent:
// tests that use it skip with a message then.
std::string SharedDataPath(const std::string& relative);
// A file of the build's bin folder (zrwmi, the provider library ...).
std::string BuildBinPath(const std::string& name);

}  // namespace zr::test
