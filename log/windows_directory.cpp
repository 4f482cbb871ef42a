#include "log/windows_directory.h"

#include "platform/system_info.h"

namespace zr::log {

std::wstring WindowsDirectory() {
    // A path's usual room (MAX_PATH) on the stack; a longer name is asked for again with the room
    // the first answer says it needs, so no 128 KiB buffer is mapped and unmapped per ask.
    constexpr UINT kUsualCapacity = 260;
    wchar_t usual[kUsualCapacity];
    const UINT length = GetWindowsDirectoryW(usual, kUsualCapacity);
    if (length == 0) return std::wstring();
    if (length < kUsualCapacity) return std::wstring(usual, length);
    std::wstring name(length, L'\0');  // length counts the terminating null here
    const UINT written = GetWindowsDirectoryW(name.data(), length);
    if (written == 0 || written >= length) return std::wstring();
    name.resize(written);
    return name;
}

}  // namespace zr::log
