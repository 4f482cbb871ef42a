#include "log/windows_directory.h"

#include <memory>

#include "platform/system_info.h"

namespace zr::log {

std::wstring WindowsDirectory() {
    constexpr UINT kCapacity = 32768;
    // Left unfilled: only the page the name is written to is touched, not all 128 KiB of room.
    const auto buffer = std::make_unique_for_overwrite<wchar_t[]>(kCapacity);
    const UINT length = GetWindowsDirectoryW(buffer.get(), kCapacity);
    if (length == 0 || length >= kCapacity) return std::wstring();
    return std::wstring(buffer.get(), length);
}

}  // namespace zr::log
