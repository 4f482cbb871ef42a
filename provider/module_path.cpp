/*
 * Asks Windows for the file name of the provider's own module.
 */
#include "provider/module_path.h"

#include <vector>

#include "platform/resources.h"
#include "wmi/property_helpers.h"

namespace zr::provider {

std::wstring LoadedModulePath() {
    HMODULE module = zr::wmi::OwnModule();
    if (module == nullptr) return {};
    std::vector<wchar_t> buffer(4096, 0);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path returns the full buffer size, so 4096 counts as failure and 4095 characters
    // is the longest path given.
    if (length == 0 || length >= buffer.size()) return {};
    return std::wstring(buffer.data(), length);
}

}  // namespace zr::provider
