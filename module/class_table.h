// The table of the module's eighteen creatable classes, in registration order (the one order of
// the classes wherever they are listed), and the module's identifier, which serves as application
// identifier and type library identifier at once.
#pragma once

#include <span>
#include <string>

#include "com/com_types.h"

namespace zr::module {

inline constexpr const wchar_t* kModuleId = L"{A1D5BA5A-2DBD-404B-8F9A-CE8F6EAFB56A}";
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
inline constexpr LCID kTypeLibLocale = 0x409;

struct ClassEntry {
    const wchar_t* provider_class;  // "CZRProcessorChipProv"
    const wchar_t* clsid;           // as it appears in the registry
    const wchar_t* prog_id;         // version-independent
    const wchar_t* versioned_prog_id;
    const wchar_t* help_text;   // the coclass's help text in the type library
    const wchar_t* class_name;  // the management class it serves, "ZR_ProcessorChip"

    // "<provider class> Object".
    std::wstring FriendlyName() const { return std::wstring(provider_class) + L" Object"; }
    CLSID Clsid() const;
};

std::span<const ClassEntry> ClassTable();
// The entry of a class identifier, or null.
const ClassEntry* FindClassEntry(const CLSID& clsid);

}  // namespace zr::module
