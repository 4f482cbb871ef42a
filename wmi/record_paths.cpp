#include "wmi/record_paths.h"

namespace zr::wmi {

using namespace std::string_view_literals;

namespace {

// The system keys between a device's own key and the computer's name.
constexpr std::wstring_view kSystemKeys =
    L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"";
static_assert(kSystemKeys.find(std::wstring_view(kComputerSystemClass)) != std::wstring_view::npos);

}  // namespace

std::wstring RecordObjectPath(const std::wstring& relative_path) {
    return RecordObjectPath({PathPiece(relative_path)});
}

std::wstring RecordObjectPath(std::initializer_list<PathPiece> relative_path) {
    LocalComputerName computer;
    if (computer.Read() != 0) return {};
    return MakeFullObjectPath(kProviderNamespace, relative_path);
}

std::wstring SystemDevicePath(std::wstring_view class_name, std::wstring_view device_id) {
    LocalComputerName computer;
    if (computer.Read() != 0) return {};
    return MakeFullObjectPath(kProviderNamespace,
                              {class_name, L".CreationClassName=\""sv, class_name, L"\",DeviceID=\""sv,
                               EscapedPiece(device_id), kSystemKeys, EscapedPiece(computer.View()), L"\""sv});
}

std::wstring InstancePath(std::wstring_view class_name, std::wstring_view instance_id) {
    return RecordObjectPath({class_name, L".InstanceID=\""sv, EscapedPiece(instance_id), L"\""sv});
}

}  // namespace zr::wmi
