// The real path of an existing file or folder, or the path as given when it has none.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zr::platform::posix {

// The kernel names an open file in three calls; realpath asks for the link of every component
// of the path, which costs a failed call each. Where /proc is missing or the file went away
// meanwhile, realpath answers.
inline std::string RealPathOrSelf(const std::string& path) {
    if (const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC); fd >= 0) {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[PATH_MAX + 1];
        const ssize_t n = ::readlink(link, target, PATH_MAX);
        ::close(fd);
        constexpr std::string_view kDeleted = " (deleted)";
        if (n > 0 && target[0] == '/' && !std::string_view(target, n).ends_with(kDeleted))
            return std::string(target, static_cast<std::size_t>(n));
    }
    char resolved[PATH_MAX + 1];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace zr::platform::posix
