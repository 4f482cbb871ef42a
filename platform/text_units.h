// Code points in and out of wide strings whose units are 32 bits (wchar_t on Linux: one unit per
// code point) or 16 bits (wchar_t on Windows, char16_t: UTF-16, where a code point past U+FFFF
// takes a surrogate pair). The conversions of platform/text.h are written once over these, so
// that both widths keep pairs whole; tests run the 16-bit form with char16_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform::text_units {

inline constexpr std::uint32_t kReplacement = 0xFFFD;

constexpr bool IsScalarValue(std::uint32_t code) {
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}
constexpr bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Appends one code point; anything that is not a scalar value becomes U+FFFD.
template <typename Unit>
void AppendCodePoint(std::basic_string<Unit>* out, std::uint32_t code) {
    if (!IsScalarValue(code)) code = kReplacement;
    if constexpr (sizeof(Unit) == 2) {
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<Unit>(0xD800 + (code >> 10)));
            out->push_back(static_cast<Unit>(0xDC00 + (code & 0x3FF)));
            return;
        }
    }
    out->push_back(static_cast<Unit>(code));
}

// The code point at text[*i], advancing *i past it: a surrogate pair of 16-bit units is read as
// one; a lone surrogate comes back as it is (not a scalar value).
template <typename Unit>
std::uint32_t NextCodePoint(std::basic_string_view<Unit> text, std::size_t* i) {
    const auto unit = static_cast<std::uint32_t>(text[*i]);
    ++*i;
    if constexpr (sizeof(Unit) == 2) {
        if (IsHighSurrogate(unit) && *i < text.size()) {
            const auto next = static_cast<std::uint32_t>(text[*i]);
            if (IsLowSurrogate(next)) {
                ++*i;
                return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            }
        }
    }
    return unit;
}

// UTF-8 into units; every broken sequence becomes one U+FFFD.
template <typename Unit>
std::basic_string<Unit> FromUtf8(std::string_view bytes) {
    std::basic_string<Unit> text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        const unsigned char lead = byte_at(i);
        if (lead < 0x80) {
            text.push_back(static_cast<Unit>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        // The smallest and largest allowed second byte reject overlong forms, surrogates and
        // values past U+10FFFF at the first point they show.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            AppendCodePoint(&text, kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < length; ++k) {
            if (i + k >= n) break;
            const unsigned char b = byte_at(i + k);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
            code = (code << 6) | (b & 0x3F);
        }
        AppendCodePoint(&text, k == length ? code : kReplacement);
        i += k;
    }
    return text;
}

// Units into UTF-8; what is not a scalar value (a lone surrogate) becomes U+FFFD.
template <typename Unit>
std::string ToUtf8(std::basic_string_view<Unit> text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A run of ASCII, most of any text, goes in at once.
        std::size_t run = i;
        while (run < text.size() && static_cast<std::uint32_t>(text[run]) < 0x80) ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.resize(at + (run - i));
            for (std::size_t k = i; k < run; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
            i = run;
            continue;
        }
        std::uint32_t code = NextCodePoint(text, &i);
        if (!IsScalarValue(code)) code = kReplacement;
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Units into UTF-16LE bytes: pairs stay pairs, lone surrogates become U+FFFD.
template <typename Unit>
std::vector<std::uint8_t> ToUtf16le(std::basic_string_view<Unit> text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    auto append = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t code = NextCodePoint(text, &i);
        if (!IsScalarValue(code)) code = kReplacement;
        if (code >= 0x10000) {
            code -= 0x10000;
            append(0xD800 + (code >> 10));
            append(0xDC00 + (code & 0x3FF));
        } else {
            append(code);
        }
    }
    return out;
}

// UTF-16LE bytes into units (an odd last byte is dropped); lone surrogates become U+FFFD.
template <typename Unit>
std::basic_string<Unit> FromUtf16le(const std::uint8_t* data, std::size_t byte_count) {
    std::basic_string<Unit> text;
    if (data == nullptr) return text;
    const std::size_t units = byte_count / 2;
    text.reserve(units);
    auto unit_at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(data[2 * k]) | (static_cast<std::uint32_t>(data[2 * k + 1]) << 8);
    };
    for (std::size_t k = 0; k < units; ++k) {
        const std::uint32_t u = unit_at(k);
        if (IsHighSurrogate(u) && k + 1 < units && IsLowSurrogate(unit_at(k + 1))) {
            AppendCodePoint(&text, 0x10000 + ((u - 0xD800) << 10) + (unit_at(k + 1) - 0xDC00));
            ++k;
            continue;
        }
        AppendCodePoint(&text, u);  // a lone surrogate is no scalar value: U+FFFD
    }
    return text;
}

}  // namespace zr::platform::text_units
