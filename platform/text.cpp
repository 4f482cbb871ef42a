// Conversions between the system's wide strings and the byte forms at its edges: Windows-1252
// (the ANSI code page), UTF-8 and UTF-16LE. Wide strings hold one code point per wchar_t.
#include <array>

#include "platform/text.h"

namespace zr::platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252. The five bytes the code page leaves undefined map to the C1
// control of the same value, as Windows converts them.
constexpr std::array<wchar_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

wchar_t AnsiByteToWide(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    return static_cast<wchar_t>(b);
}

char WideToAnsiByte(wchar_t c) {
    auto code = static_cast<std::uint32_t>(c);
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (static_cast<std::uint32_t>(kCp1252High[i]) == code) return static_cast<char>(0x80 + i);
    }
    return '?';
}

bool IsScalarValue(std::uint32_t code) {
    return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

void AppendUtf8(std::string* out, std::uint32_t code) {
    if (!IsScalarValue(code)) code = kReplacement;
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void AppendUtf16le(std::vector<std::uint8_t>* out, std::uint32_t unit) {
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::wstring AnsiToWide(std::string_view bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    for (char b : bytes) text.push_back(AnsiByteToWide(static_cast<unsigned char>(b)));
    return text;
}

std::string WideToAnsi(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) bytes.push_back(WideToAnsiByte(c));
    return bytes;
}

std::wstring Utf8ToWide(std::string_view bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char lead = byte_at(i);
        if (lead < 0x80) {
            text.push_back(static_cast<wchar_t>(lead));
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
            text.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < length; ++k) {
            if (i + k >= n) break;
            unsigned char b = byte_at(i + k);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
            code = (code << 6) | (b & 0x3F);
        }
        if (k == length) {
            text.push_back(static_cast<wchar_t>(code));
        } else {
            text.push_back(kReplacement);  // one replacement per broken sequence
        }
        i += k;
    }
    return text;
}

std::string WideToUtf8(std::wstring_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (wchar_t c : text) AppendUtf8(&bytes, static_cast<std::uint32_t>(c));
    return bytes;
}

std::vector<std::uint8_t> WideToUtf16le(std::wstring_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (wchar_t c : text) {
        auto code = static_cast<std::uint32_t>(c);
        if (!IsScalarValue(code)) code = kReplacement;
        if (code >= 0x10000) {
            code -= 0x10000;
            AppendUtf16le(&bytes, 0xD800 + (code >> 10));
            AppendUtf16le(&bytes, 0xDC00 + (code & 0x3FF));
        } else {
            AppendUtf16le(&bytes, code);
        }
    }
    return bytes;
}

std::wstring Utf16leToWide(const std::uint8_t* data, std::size_t byte_count) {
    std::wstring text;
    if (data == nullptr) return text;
    const std::size_t units = byte_count / 2;
    text.reserve(units);
    auto unit_at = [&](std::size_t k) {
        return static_cast<std::uint32_t>(data[2 * k]) | (static_cast<std::uint32_t>(data[2 * k + 1]) << 8);
    };
    for (std::size_t k = 0; k < units; ++k) {
        std::uint32_t u = unit_at(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            std::uint32_t next = unit_at(k + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                text.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
                ++k;
                continue;
            }
        }
        text.push_back(u >= 0xD800 && u <= 0xDFFF ? kReplacement : static_cast<wchar_t>(u));
    }
    return text;
}

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace zr::platform
