// Our registry helpers over the system's registry.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/registry.h"

namespace zr::platform {

LONG RegGetString(HKEY root, const std::wstring& sub_key, const std::wstring& value, std::wstring* out) {
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    LONG status = RegGetValueW(root, sub_key.c_str(), value.c_str(), flags, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    status = RegGetValueW(root, sub_key.c_str(), value.c_str(), flags, nullptr, data.data(), &size);
    if (status != ERROR_SUCCESS) return status;
    *out = std::wstring(data.data());
    return ERROR_SUCCESS;
}

// The system's keys are persistent unless made volatile; creating the missing ones is all.
LONG RegMakeKeyPersistent(HKEY root, const std::wstring& sub_key) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    return status;
}

// The system's registry keeps no hive file of ours whose failure could be told.
std::string RegLastFailureText() {
    return {};
}

}  // namespace zr::platform
