// The provider's namespace and the system classes its associations point to; the paths of the
// computer system and the chassis, full object paths with server and namespace, and the local
// computer name.
#pragma once

#include <string>

#include "com/com_types.h"

namespace zr::wmi {

inline constexpr const wchar_t* kProviderNamespace = L"root\\ZRX";
inline constexpr const wchar_t* kComputerSystemClass = L"ZR_WinComputerSystem";
inline constexpr const wchar_t* kChassisClass = L"ZR_ComputerSystemChassis";

// 0, or a Win32 error code.
DWORD GetLocalComputerName(std::wstring* name);
// WMI status values; the output is empty on every failure.
HRESULT GetComputerSystemPath(std::wstring* path);
HRESULT GetChassisPath(std::wstring* path);
// "\\SERVER\namespace:relative"; never fails (an empty server gives three leading backslashes).
std::wstring MakeFullObjectPath(const std::wstring& ns, const std::wstring& relative_path);

// Escapes a key value as WMI does inside a quoted path value (a backslash before '"' and '\').
std::wstring EscapePathValue(const std::wstring& value);

}  // namespace zr::wmi
