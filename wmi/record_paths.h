// The full object paths that the inventory records carry, in the namespace "root\ZRX".
#pragma once

#include <string>

namespace zr::wmi {

// The full path of a relative path, or empty when the computer name is not available.
std::wstring RecordObjectPath(const std::wstring& relative_path);

// Class.CreationClassName="Class",DeviceID="id",SystemCreationClassName="ZR_WinComputerSystem",
// SystemName="computer" as a full path; empty when the computer name is not available.
std::wstring SystemDevicePath(const wchar_t* class_name, const std::wstring& device_id);

// Class.InstanceID="id" as a full path; empty when the computer name is not available.
std::wstring InstancePath(const wchar_t* class_name, const std::wstring& instance_id);

}  // namespace zr::wmi
