// Registry stand-in with Win32 names and semantics: HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT,
// case-insensitive and case-preserving key and value names, persistent keys in .reg text files
// under the machine root (ROOT/registry/HKLM.reg and HKCR.reg, UTF-8), volatile keys kept apart
// until the machine restarts (/dev/shm, else $XDG_RUNTIME_DIR). Many processes may use one root at
// once: every change is made under the hive's file lock on what is stored, so none is lost, and
// is seen by the next call of every process of the root (a counter shared through a small file in
// the volatile folder tells them). A hive file edited or replaced by hand is seen within one tick
// of the system's coarse clock (4 ms on most kernels); where the shared counter cannot be used,
// the files are looked at on every call.
// A hive file that cannot be parsed is reported on stderr once per process and left as it is:
// it reads as empty, and changes fail with ERROR_BADDB.
// Out-parameters are untouched on failure unless stated otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

#ifndef _WIN32
using REGSAM = DWORD;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Create options and dispositions.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Errors of the registry beyond platform/win_types.h.
constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Results are Win32 error codes (ERROR_SUCCESS on success), as LSTATUS is on Windows.
// Create-or-open: every key it makes along sub_key gets `options`; a persistent key cannot be made
// below a volatile one (ERROR_CHILD_MUST_BE_VOLATILE); making one needs KEY_CREATE_SUB_KEY on `key`.
// A handle whose key was deleted meanwhile gives ERROR_KEY_DELETED.
[[nodiscard]] LONG RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR class_name,
                                   DWORD options, REGSAM access, LPSECURITY_ATTRIBUTES security, HKEY* result,
                                   DWORD* disposition);
[[nodiscard]] LONG RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, HKEY* result);
LONG RegCloseKey(HKEY key);
// Size protocol: with data null, *data_size receives the needed size in bytes. With a buffer too
// small, ERROR_MORE_DATA with the needed size in *data_size and the type in *type (nothing copied).
// ERROR_FILE_NOT_FOUND for a missing value. Strings are stored and returned as wchar_t units
// including the terminating NUL; sizes count sizeof(wchar_t) bytes per unit (4 here, where
// Windows has 2), so callers size buffers with sizeof(wchar_t), never with a literal 2. Hive files
// hold them as UTF-16LE. Data of a string type whose size is not a whole number of units fails
// with ERROR_INVALID_PARAMETER. Value names longer than 16383 characters, key names longer than
// 255, and names with a line break (which the hive files cannot hold) fail with
// ERROR_INVALID_PARAMETER.
[[nodiscard]] LONG RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    DWORD* data_size);
[[nodiscard]] LONG RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD data_size);
[[nodiscard]] LONG RegDeleteValueW(HKEY key, LPCWSTR value_name);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
[[nodiscard]] LONG RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
// Deletes a key with all its subkeys and values; sub_key null deletes everything below key.
[[nodiscard]] LONG RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
// Enumeration by index; ERROR_NO_MORE_ITEMS past the end. name_length is in characters, in: buffer
// size including the NUL, out: length without it; ERROR_MORE_DATA when the buffer is too small.
[[nodiscard]] LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* name_length, DWORD* reserved,
                                 LPWSTR class_name, DWORD* class_length, PFILETIME last_write_time);
[[nodiscard]] LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, DWORD* value_name_length,
                                 DWORD* reserved, DWORD* type, BYTE* data, DWORD* data_size);

#endif  // _WIN32

namespace zr::platform {

// Convenience readers over the calls above (used by the stand-ins and tools, not by the provider).
[[nodiscard]] LONG RegGetString(HKEY root, const std::wstring& sub_key, const std::wstring& value,
                                std::wstring* out);
[[nodiscard]] LONG RegGetDword(HKEY root, const std::wstring& sub_key, const std::wstring& value, DWORD* out);

// One string value for RegGetStrings: where it is, and what reading it gave as RegGetString gives it
// (`data` is set only when `status` is ERROR_SUCCESS).
struct RegStringRead {
    std::wstring sub_key;
    std::wstring value;
    LONG status = ERROR_FILE_NOT_FOUND;
    std::wstring data;
};
// Reads each value as RegGetString would, all in one look at the hive: its files are checked for
// change once, and the values come from the same state of it.
void RegGetStrings(HKEY root, std::vector<RegStringRead>* reads);
// A stamp of the content of the hive that holds `root`, after the freshness check every call makes
// (no system call while the hive stands still): equal non-zero stamps mean that every read between
// them saw the same content, so what was worked out from it still holds. 0 when the hive cannot be
// read (nothing worked out from it may be kept).
[[nodiscard]] std::uint64_t RegHiveStamp(HKEY root);

// .reg text files ("Windows Registry Editor Version 5.00"), for the reg tool.
struct RegFileError {
    std::string file;
    int line = 0;
    std::string message;
};
// Imports every key and value of the file; on any error nothing is written and the error names
// file and line.
[[nodiscard]] bool RegImportFile(const std::string& posix_path, RegFileError* error);
// Exports key (a full name such as L"HKLM\\Software\\Zerant") with everything below it.
[[nodiscard]] LONG RegExportKey(const std::wstring& full_key_name, const std::string& posix_path);

// Makes `sub_key` and every key on the way to it persistent, as an installer makes them: missing
// keys are created, and a key that exists as a volatile one (made first as the parent of a volatile
// key) becomes persistent with its values; its subkeys stay as they are.
[[nodiscard]] LONG RegMakeKeyPersistent(HKEY root, const std::wstring& sub_key);

// Why the last registry call of this thread that had to write failed to store what it changed:
// the file, the system's reason and the Windows code ("cannot write ROOT/registry/HKLM.reg: No
// space left on device (error 112)"), or which hive cannot be parsed. Empty after a write that
// succeeded or failed for another reason.
std::string RegLastFailureText();

// Parses "HKLM\\X", "HKEY_LOCAL_MACHINE\\X", "HKCR\\X", "HKEY_CLASSES_ROOT\\X" into a root and a sub-key.
bool SplitRootKey(const std::wstring& full_name, HKEY* root, std::wstring* sub_key);

// Test seam: while an instance lives, every registry call of this process fails with `error`
// (a hive that cannot be read); RegCloseKey still closes. Instances nest.
class ScopedRegistryFailure {
  public:
    explicit ScopedRegistryFailure(DWORD error);
    ~ScopedRegistryFailure();
    ScopedRegistryFailure(const ScopedRegistryFailure&) = delete;
    ScopedRegistryFailure& operator=(const ScopedRegistryFailure&) = delete;

  private:
    DWORD previous_;
};

// Test seam: while an instance lives, the hive files are looked at for edits by hand at most once
// per `interval` instead of at every tick of the clock; a long one leaves only the shared counter
// to tell of other processes' changes. Instances nest.
class ScopedHandEditInterval {
  public:
    explicit ScopedHandEditInterval(std::chrono::nanoseconds interval);
    ~ScopedHandEditInterval();
    ScopedHandEditInterval(const ScopedHandEditInterval&) = delete;
    ScopedHandEditInterval& operator=(const ScopedHandEditInterval&) = delete;

  private:
    std::int64_t previous_;
};

}  // namespace zr::platform
