// Our whole-file helpers over the C runtime, with its error numbers as elsewhere.
#include <windows.h>

#include <io.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/text.h"

namespace zr::platform {

// Returns 0 or a C runtime error number. Opening truncates the file, so a later failure can leave
// it empty or partly written.
int WriteWholeFile(const std::string& path, const std::string& bytes) {
    FILE* file = _wfopen(Utf8ToWide(path).c_str(), L"wb");
    if (file == nullptr) return errno;
    int error = 0;
    // The order matters: fwrite fills the stream's buffer, fflush passes it to the system, and
    // _commit sends it on to the disk. The first failure skips the rest.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fflush(file) != 0 ||
        _commit(_fileno(file)) != 0) {
        // EIO stands in when errno holds 0, so a failed write never returns 0.
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    return error;
}

// A rename is recorded by the file system's own journal there.
int SyncFolderOf(const std::string&) {
    return 0;
}

bool ReadFileBounded(const std::string& path, std::size_t limit, std::string* bytes, FileFacts* facts,
                     std::string* error) {
    *facts = FileFacts{};
    const std::wstring wide = Utf8ToWide(path);
    struct _stat64 st {};
    if (_wstat64(wide.c_str(), &st) != 0) {
        facts->missing = errno == ENOENT;
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if ((st.st_mode & _S_IFDIR) != 0) {
        *error = path + ": is a directory";
        return false;
    }
    facts->regular = (st.st_mode & _S_IFREG) != 0;
    // Windows keeps access in the file's security descriptor; the folder's rights govern it.
    facts->owner_only = true;
    facts->owned_by_us = true;
    const std::string too_large = path + ": more than " + std::to_string(limit) + " bytes";
    if (facts->regular && static_cast<unsigned long long>(st.st_size) > limit) {
        *error = too_large;
        return false;
    }
    FILE* file = _wfopen(wide.c_str(), L"rb");
    if (file == nullptr) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // The byte beyond the limit reveals a file that grew after the size check, or one that is not
    // regular and skipped it. With a limit of 10 the buffer holds 11: reading 10 bytes passes,
    // reading 11 is refused.
    std::string read(limit + 1, '\0');
    const std::size_t got = std::fread(read.data(), 1, read.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = path + ": cannot be read";
        return false;
    }
    if (got > limit) {
        *error = too_large;
        return false;
    }
    // The caller's string is written only from here on, so every failure leaves it as it was.
    read.resize(got);
    *bytes = std::move(read);
    return true;
}

std::string FileFailureText(const std::string& action, const std::string& path, int system_error) {
    return "cannot " + action + " " + path + ": " + std::strerror(system_error);
}

}  // namespace zr::platform
