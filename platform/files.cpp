#include "platform/files.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/machine_root.h"

#include "platform/posix/files.inc"

namespace files = zr::platform::files;

namespace {

constexpr DWORD kHealthReadControlCode = 0x72154;
constexpr DWORD kStdInputHandle = static_cast<DWORD>(-10);

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

files::FileHandle* AsFile(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    return dynamic_cast<files::FileHandle*>(handle);
}

bool IsDevicePath(const std::wstring& path) {
    return path.starts_with(L"\\\\.\\");
}

// Moves the file position; the new position or -1 with the last error set.
long long Seek(HANDLE file, long long distance, DWORD method) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    int whence = SEEK_SET;
    if (method == FILE_CURRENT) {
        whence = SEEK_CUR;
    } else if (method == FILE_END) {
        whence = SEEK_END;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const off_t current = ::lseek(handle->fd(), 0, whence == SEEK_SET ? SEEK_SET : whence);
    if (current < 0) {
        SetLastError(files::ErrorFromErrno(errno, {}));
        return -1;
    }
    const long long target = (whence == SEEK_SET ? 0 : static_cast<long long>(current)) + distance;
    if (target < 0) {
        SetLastError(files::kErrorNegativeSeek);
        return -1;
    }
    if (::lseek(handle->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        SetLastError(files::ErrorFromErrno(errno, {}));
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return target;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*share_mode*/, const SECURITY_ATTRIBUTES* /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*template_file*/) {
    if (path == nullptr || *path == L'\0' || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)) {
        SetLastError(path == nullptr || *path == L'\0' ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::wstring windows_path(path);
    const std::string posix_path = zr::platform::MapWindowsPath(windows_path);
    const bool device = IsDevicePath(windows_path);
    if (device) {
        // The stand-in devices are images that are read, never written.
        const int fd = ::open(posix_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                                                             : files::ErrorFromErrno(errno, posix_path));
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(ERROR_SUCCESS);
        return new files::FileHandle(fd, true, true);
    }
    int fd = -1;
    bool existed = false;
    if (DWORD error = files::OpenFile(posix_path, access, disposition, &fd, &existed);
        error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (files::IsDirectoryFd(fd)) {  // a folder is no file
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return new files::FileHandle(fd, false, true);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, void* overlapped) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (buffer == nullptr && to_read != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (handle->device()) return Fail(ERROR_INVALID_FUNCTION);
    DWORD done = 0;
    while (done < to_read) {
        const ssize_t n = ::read(handle->fd(), static_cast<char*>(buffer) + done, to_read - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (read != nullptr) *read = done;
            return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : files::ErrorFromErrno(errno, {}));
        }
        if (n == 0) break;  // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (read != nullptr) *read = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, void* overlapped) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (buffer == nullptr && to_write != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (handle->device()) return Fail(ERROR_INVALID_FUNCTION);
    DWORD done = 0;
    while (done < to_write) {
        const ssize_t n = ::write(handle->fd(), static_cast<const char*>(buffer) + done, to_write - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (written != nullptr) *written = done;
            return Fail(n < 0 && errno == EBADF ? ERROR_ACCESS_DENIED
                                                : files::ErrorFromErrno(n < 0 ? errno : ENOSPC, {}));
        }
        done += static_cast<DWORD>(n);
    }
    if (written != nullptr) *written = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
    long long move = distance;
    if (distance_high != nullptr) {
        move = static_cast<long long>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
            static_cast<std::uint32_t>(distance));
    }
    const long long position = Seek(file, move, method);
    if (position < 0) return INVALID_SET_FILE_POINTER;
    if (distance_high != nullptr) {
        *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
    } else if (position > 0xFFFFFFFFll) {
        // The caller cannot see the high part: the move is refused as Windows refuses it.
        (void)Seek(file, 0, FILE_BEGIN);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    return static_cast<DWORD>(position & 0xFFFFFFFFll);
}

BOOL SetFilePointerEx(HANDLE file, LONGLONG distance, LONGLONG* new_position, DWORD method) {
    const long long position = Seek(file, distance, method);
    if (position < 0) return FALSE;
    if (new_position != nullptr) *new_position = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
    LONGLONG size = 0;
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (size_high != nullptr) *size_high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFll);
}

BOOL GetFileSizeEx(HANDLE file, LONGLONG* size) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const long long bytes = files::FileSizeOf(handle->fd());
    if (bytes < 0) return Fail(files::ErrorFromErrno(errno, {}));
    *size = bytes;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    const off_t position = ::lseek(handle->fd(), 0, SEEK_CUR);
    if (position < 0) return Fail(files::ErrorFromErrno(errno, {}));
    if (::ftruncate(handle->fd(), position) != 0) {
        return Fail(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED
                                                      : files::ErrorFromErrno(errno, {}));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string posix_path = zr::platform::MapWindowsPath(path);
    if (::unlink(posix_path.c_str()) != 0) return Fail(files::ErrorFromErrno(errno, posix_path));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
    if (existing == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD error =
        files::RenameNoReplace(zr::platform::MapWindowsPath(existing), zr::platform::MapWindowsPath(target));
    if (error != ERROR_SUCCESS) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, const SECURITY_ATTRIBUTES* /*security*/) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const std::string posix_path = zr::platform::MapWindowsPath(path);
    if (::mkdir(posix_path.c_str(), 0700) != 0) {
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : files::ErrorFromErrno(errno, posix_path));
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
    // A new handle object each time over the process's stream, which closing it leaves open.
    if (which == STD_OUTPUT_HANDLE) return new files::FileHandle(STDOUT_FILENO, false, false);
    if (which == STD_ERROR_HANDLE) return new files::FileHandle(STDERR_FILENO, false, false);
    if (which == kStdInputHandle) return new files::FileHandle(STDIN_FILENO, false, false);
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD control_code, const void* in_buffer, DWORD in_size,
                     void* out_buffer, DWORD out_size, DWORD* bytes_returned, void* overlapped) {
    files::FileHandle* handle = AsFile(device);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (!handle->device() || control_code != kHealthReadControlCode) return Fail(ERROR_INVALID_FUNCTION);
    if (in_buffer == nullptr || in_size < 4 || (out_buffer == nullptr && out_size != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const auto* in = static_cast<const unsigned char*>(in_buffer);
    const std::uint64_t address =
        static_cast<std::uint64_t>(in[0]) | (static_cast<std::uint64_t>(in[1]) << 8) |
        (static_cast<std::uint64_t>(in[2]) << 16) | (static_cast<std::uint64_t>(in[3]) << 24);
    // The byte at offset A of the image is physical address A; nothing is copied past its end.
    const long long image_size = files::FileSizeOf(handle->fd());
    if (image_size < 0 || address + out_size > static_cast<std::uint64_t>(image_size)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD done = 0;
    while (done < out_size) {
        const ssize_t n = ::pread(handle->fd(), static_cast<char*>(out_buffer) + done, out_size - done,
                                  static_cast<off_t>(address + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(ERROR_READ_FAULT);
        done += static_cast<DWORD>(n);
    }
    if (bytes_returned != nullptr) *bytes_returned = done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace zr::platform {

bool EnsureDirectories(const std::wstring& windows_path) {
    const std::string path = MapWindowsPath(windows_path);
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string prefix = path.substr(0, pos);
            if (!prefix.empty() && prefix.back() != '/') (void)::mkdir(prefix.c_str(), 0700);
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace zr::platform
