// Our folder helper over the system's own calls.
#include <windows.h>

#include "platform/files.h"

namespace zr::platform {

bool EnsureDirectories(const std::wstring& windows_path) {
    for (std::size_t pos = 1; pos <= windows_path.size(); ++pos) {
        const bool at_end = pos == windows_path.size();
        if ((at_end || windows_path[pos] == L'\\') && windows_path[pos - 1] != L'\\' &&
            windows_path[pos - 1] != L':') {
            // A folder that is there already, or a drive, is no failure; the last check decides.
            (void)CreateDirectoryW(windows_path.substr(0, pos).c_str(), nullptr);
        }
    }
    const DWORD attributes = GetFileAttributesW(windows_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace zr::platform
