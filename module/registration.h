// What DllRegisterServer and DllUnregisterServer write and remove under HKEY_CLASSES_ROOT: the
// keys of the registration script, the ProgID and CLSID keys of every class of the table, and the
// type library. Both run in the system's default locale and return the first failing status.
#pragma once

#include <string>

#include "com/com_types.h"

namespace zr::module {

// library_path: the full path of the loaded library, the in-process server of every class.
[[nodiscard]] HRESULT RegisterServer(const std::wstring& library_path);
[[nodiscard]] HRESULT UnregisterServer();

}  // namespace zr::module
