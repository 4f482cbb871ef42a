// Thread locale and system default locale.
#pragma once

#include "platform/win_types.h"

#ifndef _WIN32
LCID GetThreadLocale();  // 1033 until SetThreadLocale changes it
BOOL SetThreadLocale(LCID locale);
// The machine's default locale: 1033 unless the registry value
// HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language "Default" (hex text, as on Windows) says otherwise.
LCID GetSystemDefaultLCID();
inline LANGID LANGIDFROMLCID(LCID lcid) {
    return static_cast<LANGID>(lcid & 0xFFFF);
}
#endif  // _WIN32

namespace zr::platform {
constexpr LCID kLocaleEnUs = 1033;  // English (United States)
}  // namespace zr::platform
