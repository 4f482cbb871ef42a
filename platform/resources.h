// Resources of a loaded module: string tables in blocks of 16 entries per language, and any
// other typed resource (the registration script "REGISTRY", the type library "TYPELIB").
// A module publishes its resources by exporting the C function `ZrGetModuleResources`; a module
// linked into the running program (tests, tools) may register them under a file name instead.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

#ifndef _WIN32
// Resource types (integer identifiers) and names.
inline LPWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0;
}
inline LPWSTR const RT_STRING = MAKEINTRESOURCEW(6);

// The module with that file name, already loaded in this process ("ZRWmiProc.dll" finds the
// loaded ZRWmiProc.dll, ZRWmiProc.so or libZRWmiProc.so; case-insensitive). Null when none.
// Null name: the main program.
HMODULE GetModuleHandleW(LPCWSTR module_name);
// Full path of the module's file (POSIX path). Returns the length written, 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
#endif  // _WIN32

// One resource of a module: type and name are either an integer (< 0x10000) or a text.
struct ZrResourceEntry {
    std::uintptr_t type_id;    // 0 when type_name is used
    const wchar_t* type_name;  // e.g. L"REGISTRY"
    std::uintptr_t name_id;    // 0 when name_name is used
    const wchar_t* name_name;
    LANGID language;
    const std::uint8_t* data;
    std::uint32_t size;
};
struct ZrModuleResources {
    const ZrResourceEntry* entries;
    std::uint32_t count;
};
extern "C" {
using ZrGetModuleResourcesFn = const ZrModuleResources* (*)();
}

namespace zr::platform {
// Makes resources of code linked into this program findable under a module file name.
void RegisterStaticModule(const std::wstring& file_name, const ZrModuleResources* resources);
}  // namespace zr::platform
