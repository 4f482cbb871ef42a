/*
 * Provides the Windows file calls on top of POSIX files. Handle calls first resolve the handle to
 * a FileHandle, path calls map the Windows path to a POSIX one; after checking the arguments they
 * leave the work to zr::platform::files, which mostly answers with a Windows error code. That code
 * becomes the last error plus the failure value of the call. Device handles refuse ReadFile and
 * WriteFile and are read through DeviceIoControl instead. The zr::platform helpers at the end
 * report through their return values.
 */
#include "platform/files.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "platform/little_endian_reader.h"
#include "platform/machine_root.h"

#include "platform/posix/files.inc"

namespace files = zr::platform::files;

namespace {

// The one control code DeviceIoControl accepts.
constexpr DWORD kHealthReadControlCode = 0x72154;
constexpr DWORD kStdInputHandle = static_cast<DWORD>(-10);

// Sets the last error and yields the failure value in one step, so a caller can fail with a single
// return; the next two do the same for positions and handles.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

long long FailPosition(DWORD error) {
    SetLastError(error);
    return -1;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Success also resets the last error, so that a code left by an earlier call is not taken for this
// one's.
BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Whether the path is mapped onto the root by looking up its folders without regard to case (a
// drive, UNC or rooted path that is no device); POSIX and relative paths are taken as they are.
bool FindsFoldersByCase(std::wstring_view path) {
    if (path.size() >= 2 && path[1] == L':') return true;
    // "\\server\share" and "\folder" count, "\\.\name" does not; "/tmp/x" and "x.txt" fail both
    // tests.
    return path.starts_with(L"\\") && !path.starts_with(L"\\\\.\\");
}

files::FileHandle* AsFile(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    // The cast turns a handle of another kind into null, which callers report as
    // ERROR_INVALID_HANDLE. It reads the object, so the handle must not have been closed.
    return dynamic_cast<files::FileHandle*>(handle);
}

// Moves the file position; the new position, or -1 with the last error set.
long long Seek(HANDLE file, long long distance, DWORD method) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return FailPosition(ERROR_INVALID_HANDLE);
    if (distance >= 0 && (method == FILE_CURRENT || method == FILE_END)) {
        // Forward from the position or the end cannot go before the start: the kernel moves it.
        long long position = 0;
        if (DWORD moved = files::MoveForward(*handle, distance, method == FILE_END, &position);
            moved != ERROR_SUCCESS)
            return FailPosition(moved);
        SetLastError(ERROR_SUCCESS);
        return position;
    }
    // What is left is a move from the start, a backward move, or an unknown method. The target is
    // worked out first and then set as an absolute position.
    long long base = 0;
    DWORD error = ERROR_SUCCESS;
    if (method == FILE_CURRENT) {
        error = files::CurrentPosition(*handle, &base);
    } else if (method == FILE_END) {
        error = files::SizeOf(*handle, &base);
    } else if (method != FILE_BEGIN) {
        error = ERROR_INVALID_PARAMETER;
    }
    if (error != ERROR_SUCCESS) return FailPosition(error);
    // Cannot overflow: either base is 0 or distance is negative. In a 100-byte file, -30 from the
    // end gives 70, while -130 gives -30 and is refused below before the position has moved.
    const long long target = base + distance;
    if (target < 0) return FailPosition(files::kErrorNegativeSeek);
    if (DWORD moved = files::MoveTo(*handle, target); moved != ERROR_SUCCESS) return FailPosition(moved);
    SetLastError(ERROR_SUCCESS);
    return target;
}

}  // namespace

// Share mode, security, flags and template are ignored. An existing file is tried under the name
// as given first; the case-blind lookup follows only if that yields no handle.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*share_mode*/, LPSECURITY_ATTRIBUTES /*security*/,
                   DWORD disposition, DWORD /*flags*/, HANDLE /*template_file*/) {
    DWORD error = ERROR_SUCCESS;
    // Arguments are checked before any path is touched. Truncating needs write access, so
    // TRUNCATE_EXISTING without GENERIC_WRITE is refused here.
    if (path == nullptr || *path == L'\0') {
        error = ERROR_PATH_NOT_FOUND;
    } else if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
               (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)) {
        error = ERROR_INVALID_PARAMETER;
    }
    if (error != ERROR_SUCCESS) return FailHandle(error);
    const std::wstring windows_path(path);
    files::FileHandle* handle = nullptr;
    bool existed = false;
    if (disposition != CREATE_NEW && FindsFoldersByCase(windows_path)) {
        // A file that exists under the name as given is the one the case-blind look would find:
        // opened so, its folders need no look each. Anything else takes the look.
        const DWORD existing = disposition == OPEN_ALWAYS     ? OPEN_EXISTING
                               : disposition == CREATE_ALWAYS ? TRUNCATE_EXISTING
                                                              : disposition;
        // The dispositions that may create a file were narrowed to ones that need it to exist.
        // Otherwise this attempt could create a second file beside one whose name differs only in
        // case. Its error is dropped, because the lookup below decides the outcome.
        if (files::OpenFile(zr::platform::MapWindowsPathAsGiven(windows_path), access, existing, &handle,
                            &existed) != ERROR_SUCCESS)
            handle = nullptr;
    }
    if (handle == nullptr) {
        const std::string posix_path = zr::platform::MapWindowsPath(windows_path);
        // A device is opened by path alone; access and disposition play no part in it.
        error = windows_path.starts_with(L"\\\\.\\")
                    ? files::OpenDevice(posix_path, &handle)
                    : files::OpenFile(posix_path, access, disposition, &handle, &existed);
        if (error != ERROR_SUCCESS) return FailHandle(error);
    }
    // The call succeeds either way. With OPEN_ALWAYS and CREATE_ALWAYS the last error is how the
    // caller learns that the file was already there.
    SetLastError(existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    // A null buffer is accepted when nothing is to be read.
    if (buffer == nullptr && to_read != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (handle->device()) return Fail(ERROR_INVALID_FUNCTION);
    DWORD done = 0;
    const DWORD error = files::ReadSome(*handle, buffer, to_read, &done);
    if (read != nullptr) *read = done;  // fewer bytes at the end of the file, with success
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (buffer == nullptr && to_write != 0) return Fail(ERROR_INVALID_PARAMETER);
    if (handle->device()) return Fail(ERROR_INVALID_FUNCTION);
    DWORD done = 0;
    const DWORD error = files::WriteSome(*handle, buffer, to_write, &done);
    // Stored before the result is judged, so a write that fails partway still reports the count
    // WriteSome gave.
    if (written != nullptr) *written = done;
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
    // Without a high part the 32-bit distance keeps its sign: -1 moves back one byte.
    long long move = distance;
    if (distance_high != nullptr) {
        // With a high part the two halves form one signed 64-bit distance: high -1 and low -16
        // give 0xFFFFFFFFFFFFFFF0, again -16. The low half goes through an unsigned type so that
        // its sign bits do not overwrite the high half.
        move = static_cast<long long>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_high)) << 32) |
            static_cast<std::uint32_t>(distance));
    }
    files::FileHandle* handle = AsFile(file);
    long long before = 0;
    // Remembered so that the move can be undone below; -1 means there is no position to go back
    // to. A bad handle is left for Seek to report.
    if (handle != nullptr && files::CurrentPosition(*handle, &before) != ERROR_SUCCESS) before = -1;
    const long long position = Seek(file, move, method);
    if (position < 0) return INVALID_SET_FILE_POINTER;
    if (distance_high != nullptr) {
        *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
    } else if (position > 0xFFFFFFFFll) {
        // A caller without the high part cannot be handed this position: the move is undone.
        if (before >= 0) (void)files::MoveTo(*handle, before);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Position 0x140000000 is returned as high 1 and low 0x40000000. A low half of 0xFFFFFFFF
    // looks like INVALID_SET_FILE_POINTER; the last error, ERROR_SUCCESS from Seek, tells the two
    // apart.
    return static_cast<DWORD>(position & 0xFFFFFFFFll);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method) {
    const long long position = Seek(file, distance.QuadPart, method);
    // Seek has already set the last error, and new_position keeps its old value.
    if (position < 0) return FALSE;
    if (new_position != nullptr) new_position->QuadPart = position;
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
    LARGE_INTEGER large{};
    if (!GetFileSizeEx(file, &large)) return INVALID_FILE_SIZE;
    const LONGLONG size = large.QuadPart;
    if (size_high != nullptr) *size_high = static_cast<DWORD>(static_cast<std::uint64_t>(size) >> 32);
    // As with SetFilePointer, a low half of 0xFFFFFFFF can be a real size; the last error is then
    // ERROR_SUCCESS.
    return static_cast<DWORD>(size & 0xFFFFFFFFll);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    long long bytes = 0;
    // Devices are not turned away here: for them this is the size of the image.
    if (DWORD error = files::SizeOf(*handle, &bytes); error != ERROR_SUCCESS) return Fail(error);
    size->QuadPart = bytes;
    return Succeed();
}

BOOL SetEndOfFile(HANDLE file) {
    files::FileHandle* handle = AsFile(file);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    long long position = 0;
    // The file ends where its position stands, so callers seek to the wanted length first.
    DWORD error = files::CurrentPosition(*handle, &position);
    if (error == ERROR_SUCCESS) error = files::TruncateAt(*handle, position);
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

BOOL DeleteFileW(LPCWSTR path) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD error = files::DeletePath(zr::platform::MapWindowsPath(path));
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
    if (existing == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD error =
        files::RenameNoReplace(zr::platform::MapWindowsPath(existing), zr::platform::MapWindowsPath(target));
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES /*security*/) {
    if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    const DWORD error = files::MakeDirectory(zr::platform::MapWindowsPath(path));
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

HANDLE GetStdHandle(DWORD which) {
    // A new handle each time over the process's stream; closing it leaves the stream open.
    if (which == STD_OUTPUT_HANDLE) return files::OpenStream(files::Stream::kOutput);
    if (which == STD_ERROR_HANDLE) return files::OpenStream(files::Stream::kError);
    if (which == kStdInputHandle) return files::OpenStream(files::Stream::kInput);
    // Any other number is refused without opening a stream.
    return FailHandle(ERROR_INVALID_HANDLE);
}

// Reads physical memory from the device's image: the first four input bytes hold the address, low
// byte first, and out_size says how many bytes to copy from there.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped) {
    files::FileHandle* handle = AsFile(device);
    if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (overlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED);
    if (!handle->device() || control_code != kHealthReadControlCode) return Fail(ERROR_INVALID_FUNCTION);
    // At least four input bytes are required, which the unchecked dereference of U32(0) below
    // relies on.
    if (in_buffer == nullptr || in_size < 4 || (out_buffer == nullptr && out_size != 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Kept in 64 bits so that the sum in the range check cannot wrap: 0xFFFFFFF0 + 0x20 is
    // 0x100000010, not 0x10.
    const std::uint64_t address =
        *zr::platform::LittleEndianReader(std::span(static_cast<const std::uint8_t*>(in_buffer), in_size))
             .U32(0);
    // The byte at offset A of the image is physical address A; nothing is read past its end.
    long long image_size = 0;
    if (DWORD error = files::SizeOf(*handle, &image_size); error != ERROR_SUCCESS) return Fail(error);
    // A range that runs past the end is refused whole, not shortened: address 0xF0000 with 0x10000
    // bytes needs an image of at least 0x100000 bytes.
    if (address + out_size > static_cast<std::uint64_t>(image_size)) return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = files::ReadAt(*handle, address, out_buffer, out_size); error != ERROR_SUCCESS) {
        return Fail(error);
    }
    if (bytes_returned != nullptr) *bytes_returned = out_size;
    return Succeed();
}

namespace zr::platform {

bool EnsureDirectories(const std::wstring& windows_path) {
    const std::string path = MapWindowsPath(windows_path);
    // Creates each folder from the top down, as a parent must exist before its child. "/a/b" gives
    // "/a" at pos 2 and "/a/b" at pos 4. Starting at 1 leaves out the root, and the test of the
    // character before skips doubled and trailing slashes.
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        if ((pos == path.size() || path[pos] == '/') && path[pos - 1] != '/') {
            (void)files::MakeDirectory(path.substr(0, pos));
        }
    }
    // Only the final state counts: the results above are ignored, since creating a folder that
    // already exists fails. A plain file under that name gives false.
    return files::IsDirectory(path);
}

// Takes a POSIX path, which is used without the Windows mapping.
bool ReadFileBounded(const std::string& posix_path, std::size_t limit, std::string* bytes, FileFacts* facts,
                     std::string* error) {
    return files::ReadBounded(posix_path, limit, bytes, facts, error);
}

DWORD Win32ErrorFromSystemError(int system_error) {
    return files::ErrorFromErrno(system_error);
}

int WriteWholeFile(const std::string& posix_path, const std::string& bytes) {
    return files::WriteWholeFile(posix_path, bytes);
}

int SyncFolderOf(const std::string& posix_path) {
    return files::SyncFolderOf(posix_path);
}

// system_error is an errno value; the text shows it twice, in words from strerror and as the
// matching Windows error number.
std::string FileFailureText(const std::string& action, const std::string& path, int system_error) {
    return "cannot " + action + " " + path + ": " + std::strerror(system_error) + " (error " +
           std::to_string(Win32ErrorFromSystemError(system_error)) + ")";
}

}  // namespace zr::platform
