// Registry contents and file reads for the log tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace zr::log::test {

// Creates the key when it is missing, so tests need not call CreateKey first. Failures are silent
// here and show only in the expectations that follow.
inline void SetDword(const std::wstring& key, const std::wstring& name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != 0) {
        return;
    }
    static_cast<void>(
        RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    RegCloseKey(k);
}

// Pass REG_EXPAND_SZ as type for a string with environment variables in it; the text is stored as
// given.
inline void SetString(const std::wstring& key, const std::wstring& name, const std::wstring& value,
                      DWORD type = REG_SZ) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != 0) {
        return;
    }
    // The length is in bytes and includes the terminating zero, so "C:\Logs" with 7 characters is
    // stored as 8.
    static_cast<void>(RegSetValueExW(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(k);
}

// Leaves a new key without values, which is a different case from having no key.
inline void CreateKey(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) == 0) {
        RegCloseKey(k);
    }
}

// The bytes of the file at a Windows path (empty when it does not exist).
inline std::string ReadBytes(const std::wstring& windows_path) {
    // Binary mode, so that line ends and zero bytes arrive as they are in the file.
    std::ifstream in(zr::platform::MapWindowsPath(windows_path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::wstring& windows_path) {
    return std::filesystem::exists(zr::platform::MapWindowsPath(windows_path));
}

// Replaces the whole file and creates missing parent folders.
inline void WriteBytes(const std::wstring& windows_path, const std::string& bytes) {
    const std::filesystem::path p = zr::platform::MapWindowsPath(windows_path);
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes can be read back
    // at once.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::wstring Utf16Text(const std::string& bytes) {
    return zr::platform::Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace zr::log::test
