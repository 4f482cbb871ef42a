// The real path of an existing file or folder, or the path as given when it has none.
#pragma once

#include <climits>
#include <cstdlib>
#include <string>

namespace zr::platform::posix {

// realpath asks for the link of each component of the path, a failed call each that the kernel
// answers from its cache. Naming an open file through /proc/self/fd takes fewer calls but makes
// the kernel build the process's entries there first, which costs more than all of those calls.
inline std::string RealPathOrSelf(const std::string& path) {
    char resolved[PATH_MAX + 1];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace zr::platform::posix
