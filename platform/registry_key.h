// RegKey: an open registry key that closes itself, with typed reads of DWORD and string values.
// Written over the Win32 registry calls only, so it builds against the real API as well. Every
// method returns ERROR_SUCCESS or the Win32 error; out-parameters are untouched on failure.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace zr::platform {

class RegKey {
  public:
    RegKey() = default;
    ~RegKey() { Close(); }
    RegKey(RegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    // A key held before is closed first; on failure none is held.
    [[nodiscard]] LONG Open(HKEY root, const wchar_t* sub_key, REGSAM access) {
        Close();
        HKEY opened = nullptr;
        const LONG status = RegOpenKeyExW(root, sub_key, 0, access, &opened);
        if (status == ERROR_SUCCESS) key_ = opened;
        return status;
    }
    [[nodiscard]] LONG Create(HKEY root, const wchar_t* sub_key, DWORD options, REGSAM access) {
        Close();
        HKEY created = nullptr;
        DWORD disposition = 0;
        const LONG status =
            RegCreateKeyExW(root, sub_key, 0, nullptr, options, access, nullptr, &created, &disposition);
        if (status == ERROR_SUCCESS) key_ = created;
        return status;
    }
    void Close() {
        if (key_ != nullptr) static_cast<void>(RegCloseKey(std::exchange(key_, nullptr)));
    }
    bool IsOpen() const { return key_ != nullptr; }
    HKEY Get() const { return key_; }

    // A REG_DWORD value of exactly four bytes; ERROR_UNSUPPORTED_TYPE for another type or size
    // (ERROR_MORE_DATA, as the query reports it, for a value longer than four bytes).
    [[nodiscard]] LONG ReadDword(const wchar_t* name, DWORD* value) const {
        DWORD type = REG_NONE;
        DWORD data = 0;
        DWORD size = sizeof data;
        const LONG status =
            RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
        if (status != ERROR_SUCCESS) return status;
        if (type != REG_DWORD || size != sizeof data) return ERROR_UNSUPPORTED_TYPE;
        *value = data;
        return ERROR_SUCCESS;
    }
    // A REG_SZ or REG_EXPAND_SZ value (not expanded) up to its first NUL; ERROR_UNSUPPORTED_TYPE
    // for any other type.
    [[nodiscard]] LONG ReadString(const wchar_t* name, std::wstring* value) const {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LONG status = RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return status;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
        // One more unit than the size asks for, so that a value stored without its NUL ends.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD read_size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status =
            RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read_size);
        if (status != ERROR_SUCCESS) return status;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
        value->assign(buffer.data());
        return ERROR_SUCCESS;
    }
    [[nodiscard]] LONG WriteDword(const wchar_t* name, DWORD value) {
        return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    // A REG_SZ value with its NUL; a null or empty name is the default value.
    [[nodiscard]] LONG WriteString(const wchar_t* name, const std::wstring& value) {
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

  private:
    HKEY key_ = nullptr;
};

}  // namespace zr::platform
