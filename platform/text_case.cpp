// Case mapping of the kind the registry and WMI paths use: one character to one character, for
// Latin (ASCII, Latin-1, Latin Extended-A), Greek and Cyrillic letters; everything else stays.
// Independent of the C library's locale so that results are the same in every process.
#include <algorithm>

#include "platform/text.h"

namespace zr::platform {
namespace {

// Latin Extended-A pairs: in these ranges the upper-case letter sits at the even (or odd) code.
bool InPairRange(std::uint32_t c, bool* upper_is_even) {
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        *upper_is_even = true;
        return true;
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        *upper_is_even = false;
        return true;
    }
    return false;
}

std::uint32_t UpperOf(std::uint32_t c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    if (c < 0xB5) return c;
    if (c == 0xB5) return 0x39C;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
        return c - 0x20;
    }
    if (c == 0xFF) return 0x178;
    bool upper_is_even = false;
    if (InPairRange(c, &upper_is_even)) {
        bool odd = (c & 1) != 0;
        return upper_is_even == odd ? c - 1 : c;
    }
    if (c == 0x3C2) return 0x3A3;
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

std::uint32_t LowerOf(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c < 0xC0) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    if (c == 0x178) return 0xFF;
    bool upper_is_even = false;
    if (InPairRange(c, &upper_is_even)) {
        bool odd = (c & 1) != 0;
        return upper_is_even != odd ? c + 1 : c;
    }
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

wchar_t Upper(wchar_t c) {
    return static_cast<wchar_t>(UpperOf(static_cast<std::uint32_t>(c)));
}

}  // namespace

std::wstring ToUpper(std::wstring_view text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

std::wstring ToLower(std::wstring_view text) {
    std::wstring out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(LowerOf(static_cast<std::uint32_t>(c))); });
    return out;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

int CompareIgnoreCase(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = UpperOf(static_cast<std::uint32_t>(a[i]));
        auto y = UpperOf(static_cast<std::uint32_t>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace zr::platform
