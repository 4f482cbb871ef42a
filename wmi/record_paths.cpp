/*
 * Builds full object paths in the provider's namespace, into the caller's PathText or as a
 * std::wstring copied out of one. The local computer name is read first, and the path stays empty
 * when that fails. The string forms go through the PathText forms, which hand their pieces to
 * WriteFullObjectPath; that call adds the server and escapes the marked key values.
 */
#include "wmi/record_paths.h"

namespace zr::wmi {

using namespace std::string_view_literals;

namespace {

constexpr std::wstring_view kNamespace = kProviderNamespace;

// The system keys between a device's own key and the computer's name.
constexpr std::wstring_view kSystemKeys =
    L"\",SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"";
// Stops the build when kComputerSystemClass is renamed but the name spelled in the literal is not.
static_assert(kSystemKeys.find(std::wstring_view(kComputerSystemClass)) != std::wstring_view::npos);

}  // namespace

void RecordObjectPath(std::initializer_list<PathPiece> relative_path, PathText* path) {
    // A precondition only: the server in the path comes from __SERVER, not from this name.
    LocalComputerName computer;
    if (computer.Read() != 0) {
        path->Assign({});
        return;
    }
    WriteFullObjectPath(kNamespace, relative_path, path);
}

void SystemDevicePath(std::wstring_view class_name, std::wstring_view device_id, PathText* path) {
    LocalComputerName computer;
    if (computer.Read() != 0) {
        path->Assign({});
        return;
    }
    // A device_id of a"b becomes DeviceID="a\"b", so its quote does not end the key.
    WriteFullObjectPath(kNamespace,
                        {class_name, L".CreationClassName=\""sv, class_name, L"\",DeviceID=\""sv,
                         EscapedPiece(device_id), kSystemKeys, EscapedPiece(computer.View()), L"\""sv},
                        path);
}

void InstancePath(std::wstring_view class_name, std::wstring_view instance_id, PathText* path) {
    RecordObjectPath({class_name, L".InstanceID=\""sv, EscapedPiece(instance_id), L"\""sv}, path);
}

std::wstring RecordObjectPath(const std::wstring& relative_path) {
    return RecordObjectPath({PathPiece(relative_path)});
}

std::wstring RecordObjectPath(std::initializer_list<PathPiece> relative_path) {
    PathText path;
    RecordObjectPath(relative_path, &path);
    return path.str();
}

std::wstring SystemDevicePath(std::wstring_view class_name, std::wstring_view device_id) {
    PathText path;
    SystemDevicePath(class_name, device_id, &path);
    return path.str();
}

std::wstring InstancePath(std::wstring_view class_name, std::wstring_view instance_id) {
    PathText path;
    InstancePath(class_name, instance_id, &path);
    return path.str();
}

}  // namespace zr::wmi
