#include "wmi/record_paths.h"

#include "platform/text.h"
#include "wmi/system_object_paths.h"

namespace zr::wmi {

using zr::platform::FormatW;

std::wstring RecordObjectPath(const std::wstring& relative_path) {
    std::wstring computer;
    if (GetLocalComputerName(&computer) != 0) return {};
    return MakeFullObjectPath(kProviderNamespace, relative_path);
}

std::wstring SystemDevicePath(const wchar_t* class_name, const std::wstring& device_id) {
    std::wstring computer;
    if (GetLocalComputerName(&computer) != 0) return {};
    const std::wstring relative = FormatW(
        L"%s.CreationClassName=\"%s\",DeviceID=\"%s\",SystemCreationClassName=\"%s\",SystemName=\"%s\"",
        class_name, class_name, EscapePathValue(device_id).c_str(), kComputerSystemClass,
        EscapePathValue(computer).c_str());
    return MakeFullObjectPath(kProviderNamespace, relative);
}

std::wstring InstancePath(const wchar_t* class_name, const std::wstring& instance_id) {
    return RecordObjectPath(
        FormatW(L"%s.InstanceID=\"%s\"", class_name, EscapePathValue(instance_id).c_str()));
}

}  // namespace zr::wmi
