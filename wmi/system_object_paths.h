// The provider's namespace and the system classes its associations point to; the paths of the
// computer system and the chassis, full object paths with server and namespace, and the local
// computer name.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "com/com_types.h"
#include "platform/system_info.h"
#include "platform/text.h"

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

// The local computer name as GetLocalComputerName reads it, kept in this object's own buffer of
// the first capacity (so it belongs on the stack); only a longer name takes a heap block.
class LocalComputerName {
  public:
    static constexpr DWORD kFirstCapacity = 4096;

    LocalComputerName() = default;
    LocalComputerName(const LocalComputerName&) = delete;
    LocalComputerName& operator=(const LocalComputerName&) = delete;

    // 0, or a Win32 error code; the name is empty then.
    DWORD Read();
    std::wstring_view View() const { return name_; }

  private:
    // One format in the first buffer, then (on ERROR_MORE_DATA) in one of the size it needs.
    inline DWORD TryFormat(COMPUTER_NAME_FORMAT format);
    DWORD TryLarger(COMPUTER_NAME_FORMAT format, DWORD needed);
    DWORD TryOtherFormats();

    wchar_t first_[kFirstCapacity];
    std::unique_ptr<wchar_t[]> larger_;
    std::wstring_view name_;
};

// One piece of a relative path: text as it stands, or a key value escaped as EscapePathValue does.
struct PathPiece {
    PathPiece(std::wstring_view piece) : text(piece) {}  // NOLINT: pieces are listed as texts
    PathPiece(std::wstring_view piece, bool escape) : text(piece), escaped(escape) {}
    std::wstring_view text;
    bool escaped = false;
};
inline PathPiece EscapedPiece(std::wstring_view value) {
    return PathPiece(value, true);
}

// MakeFullObjectPath of the relative path the pieces make up, written in one allocation.
std::wstring MakeFullObjectPath(std::wstring_view ns, std::initializer_list<PathPiece> relative_path);

// A full object path in the caller's storage: a record's path stays inside (only a longer one
// takes a heap block), so that it is copied once, to where the record keeps it.
using PathText = zr::platform::InlineText<511>;

// MakeFullObjectPath written to `path`.
void WriteFullObjectPath(std::wstring_view ns, std::initializer_list<PathPiece> relative_path,
                         PathText* path);

}  // namespace zr::wmi
