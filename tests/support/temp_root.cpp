/*
 * Creates a temporary folder, makes it the process's machine root, and on destruction deletes it
 * together with the shared-memory files whose names start with the root's prefix. The two path
 * helpers work apart from that root: each prefers an environment variable over the folder compiled
 * in.
 */
#include "tests/support/temp_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/machine_root.h"

namespace zr::test {

TempRoot::TempRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrwmi-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    zr::platform::SetMachineRoot(path_);
    // Built after SetMachineRoot because MachineRootTag takes no path, and the destructor needs
    // the tag of this very root.
    object_prefix_ = "zrwmi-" + zr::platform::MachineRootTag() + "-";
}

TempRoot::~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    // Named objects keep their files after they end; a root made for one test takes them along.
    std::vector<std::filesystem::path> objects;
    // Matches are collected first and removed afterwards, since deleting entries during a
    // directory walk leaves open what the iterator still visits. An error ends the walk quietly,
    // as a destructor must not throw.
    for (std::filesystem::directory_iterator it("/dev/shm", ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(object_prefix_, 0) == 0) objects.push_back(it->path());
    }
    for (const auto& object : objects) std::filesystem::remove(object, ec);
}

std::string TempRoot::WriteFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

std::string SharedDataPath(const std::string& relative) {
    const char* src = std::getenv("ZR_SOURCE_DIR");
    std::filesystem::path base = src ? std::filesystem::path(src) : std::filesystem::path(ZR_SOURCE_DIR);
    std::filesystem::path p = base.parent_path() / "shared" / "data" / relative;
    return std::filesystem::exists(p) ? p.string() : std::string();
}

std::string BuildBinPath(const std::string& name) {
    const char* bin = std::getenv("ZR_BUILD_BIN");
    return (std::filesystem::path(bin ? bin : ZR_BUILD_BIN_DIR) / name).string();
}

}  // namespace zr::test
