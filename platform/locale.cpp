// The thread locale and the machine's default locale.
#include "platform/locale.h"

#include <string>

#include "platform/registry.h"

namespace {
// Every thread starts at 1033 whatever the registry says, and a change in one thread leaves the
// others alone.
thread_local LCID t_thread_locale = zr::platform::kLocaleEnUs;

// "0407" -> 0x0407; false for anything that is not one to eight hex digits.
[[nodiscard]] bool ParseHexLcid(const std::wstring& text, LCID* lcid) {
    // Eight digits fill the 32 bits of an LCID, so the shift below never pushes a digit out.
    if (text.empty() || text.size() > 8) return false;
    LCID value = 0;
    for (wchar_t c : text) {
        int digit = -1;
        if (c >= L'0' && c <= L'9') digit = c - L'0';
        if (c >= L'a' && c <= L'f') digit = c - L'a' + 10;
        if (c >= L'A' && c <= L'F') digit = c - L'A' + 10;
        if (digit < 0) return false;
        // "0407" runs 0, 4, 0x40, 0x407.
        value = (value << 4) | static_cast<LCID>(digit);
    }
    *lcid = value;
    return true;
}
}  // namespace

LCID GetThreadLocale() {
    return t_thread_locale;
}

BOOL SetThreadLocale(LCID locale) {
    // Only the low 16 bits count: 0x10000 is refused and the thread keeps its locale.
    if (LANGIDFROMLCID(locale) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_thread_locale = locale;
    return TRUE;
}

LCID GetSystemDefaultLCID() {
    std::wstring text;
    LCID lcid = zr::platform::kLocaleEnUs;
    // The order matters: text is parsed only after a successful read, and "0000" parses but still
    // falls back to 1033.
    if (zr::platform::RegGetString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
                                   L"Default", &text) == ERROR_SUCCESS &&
        ParseHexLcid(text, &lcid) && LANGIDFROMLCID(lcid) != 0) {
        return lcid;
    }
    return zr::platform::kLocaleEnUs;
}
