// The paths of the computer system and the chassis, full object paths with server and namespace,
// and the local computer name.
#pragma once

#include <string>

#include "com/com_types.h"

namespace zr::provider {

// 0, or a Win32 error code.
DWORD GetLocalComputerName(std::wstring* name);
// "ZR_WinComputerSystem".
const wchar_t* ComputerSystemClassName();
// WMI status values; the output is empty on every failure.
HRESULT GetComputerSystemPath(std::wstring* path);
HRESULT GetChassisPath(std::wstring* path);
// "\\SERVER\namespace:relative"; never fails (an empty server gives three leading backslashes).
std::wstring MakeFullObjectPath(const std::wstring& ns, const std::wstring& relative_path);

// Escapes a key value as WMI does inside a quoted path value (a backslash before '"' and '\').
std::wstring EscapePathValue(const std::wstring& value);

}  // namespace zr::provider
