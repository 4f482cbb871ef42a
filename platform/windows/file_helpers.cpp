// Our whole-file helpers over the C runtime, with its error numbers as elsewhere.
#include <windows.h>

#include <io.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace zr::platform {

int WriteWholeFile(const std::string& path, const std::string& bytes) {
    FILE* file = _wfopen(Utf8ToWide(path).c_str(), L"wb");
    if (file == nullptr) return errno;
    int error = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
        _commit(_fileno(file)) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    return error;
}

// A rename is recorded by the file system's own journal there.
int SyncFolderOf(const std::string&) {
    return 0;
}

std::string FileFailureText(const std::string& action, const std::string& path, int system_error) {
    return "cannot " + action + " " + path + ": " + std::strerror(system_error);
}

}  // namespace zr::platform
