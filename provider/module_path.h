// The full path of the loaded provider library, for its type library and its registration.
#pragma once

#include <string>

namespace zr::provider {

// Empty when the library is not loaded in this process.
std::wstring LoadedModulePath();

}  // namespace zr::provider
