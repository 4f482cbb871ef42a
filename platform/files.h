// Files and devices with Win32 dispositions and error codes. Paths are Windows paths mapped onto
// the machine root (platform/machine_root.h); "\\.\NAME" opens the stand-in device NAME, a file at
// ROOT/devices/NAME.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel_objects.h"
#include "platform/win_types.h"

#ifndef _WIN32

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

// Asynchronous I/O is never used; the parameter is there so that calls read as on Windows.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// INVALID_HANDLE_VALUE on failure with the last error: 2 (file), 3 (folder), 5 (access), 32
// (sharing), 80 (CREATE_NEW on an existing file). OPEN_ALWAYS and CREATE_ALWAYS on an existing
// file set ERROR_ALREADY_EXISTS. Missing parent folders are not created.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetEndOfFile(HANDLE file);
BOOL DeleteFileW(LPCWSTR path);
// Fails with ERROR_ALREADY_EXISTS when the target exists, as on Windows.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);

// The standard streams.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
HANDLE GetStdHandle(DWORD which);

// Device control. The stand-in health driver answers control code 0x72154: the input is a
// 4-byte little-endian physical address A, the output buffer receives the bytes of the device's
// physical-memory image from offset A; a read past the image's end fails.
BOOL DeviceIoControl(HANDLE device, DWORD control_code, LPVOID in_buffer, DWORD in_size, LPVOID out_buffer,
                     DWORD out_size, LPDWORD bytes_returned, LPOVERLAPPED overlapped);

#endif  // _WIN32

namespace zr::platform {
// Creates the folder and its parents (owner-only); true when it exists afterwards.
bool EnsureDirectories(const std::wstring& windows_path);

// What a bounded read saw of the file it read.
struct FileFacts {
    bool missing = false;      // the path names nothing
    bool regular = false;      // a plain file (else a device, a FIFO, ...)
    bool owner_only = false;   // no permission bit for group or others
    bool owned_by_us = false;  // owned by the process's effective user
};

// At most `limit` bytes of the file at a POSIX path, read through one descriptor after a look at
// what it is, for the input files a person names to the tools: a folder is refused, a plain file
// larger than the limit is refused unread, and anything else (/dev/zero) after limit + 1 bytes.
// A FIFO without a writer reads as empty instead of waiting. False with "PATH: reason" (the
// system's reason, "is a directory", or "more than LIMIT bytes"); *facts is filled either way.
[[nodiscard]] bool ReadFileBounded(const std::string& posix_path, std::size_t limit, std::string* bytes,
                                   FileFacts* facts, std::string* error);

// The Windows error code of a system error number (errno): ENOSPC is ERROR_DISK_FULL (112) ...
DWORD Win32ErrorFromSystemError(int system_error);
// What a person is told of a failed file operation: the action, the file, the system's reason and
// the Windows code, as "cannot write /root/x: No space left on device (error 112)".
std::string FileFailureText(const std::string& action, const std::string& path, int system_error);

// Writes the whole file (created owner-only, or emptied first) and flushes it to disk before it is
// closed, so that a rename that follows publishes all of it; 0 or the system's error number.
int WriteWholeFile(const std::string& posix_path, const std::string& bytes);
// Flushes the entries of the folder that holds `posix_path` (a rename into it) to disk; 0 or the
// system's error number.
int SyncFolderOf(const std::string& posix_path);
}  // namespace zr::platform
