// The full object paths that the inventory records carry, in the namespace "root\ZRX".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "wmi/system_object_paths.h"

namespace zr::wmi {

// The full path of a relative path, or empty when the computer name is not available.
std::wstring RecordObjectPath(const std::wstring& relative_path);
// The same for a relative path given in pieces (key values escaped where marked).
std::wstring RecordObjectPath(std::initializer_list<PathPiece> relative_path);

// Class.CreationClassName="Class",DeviceID="id",SystemCreationClassName="ZR_WinComputerSystem",
// SystemName="computer" as a full path; empty when the computer name is not available.
std::wstring SystemDevicePath(std::wstring_view class_name, std::wstring_view device_id);

// Class.InstanceID="id" as a full path; empty when the computer name is not available.
std::wstring InstancePath(std::wstring_view class_name, std::wstring_view instance_id);

// The same paths in the caller's storage (empty when the computer name is not available), for a
// caller that copies the path straight to where it keeps it.
void RecordObjectPath(std::initializer_list<PathPiece> relative_path, PathText* path);
void SystemDevicePath(std::wstring_view class_name, std::wstring_view device_id, PathText* path);
void InstancePath(std::wstring_view class_name, std::wstring_view instance_id, PathText* path);

}  // namespace zr::wmi
