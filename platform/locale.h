// Thread locale and system default locale.
#pragma once

#include "platform/win_types.h"

constexpr LCID LOCALE_EN_US = 1033;  // also the default of every thread
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
// The machine's default locale: 1033 unless the registry value
// HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language "Default" (hex text, as on Windows) says otherwise.
LCID GetSystemDefaultLCID();
inline LANGID LANGIDFROMLCID(LCID lcid) { return static_cast<LANGID>(lcid & 0xFFFF); }
