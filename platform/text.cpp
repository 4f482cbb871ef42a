// Conversions between the system's wide strings and the byte forms at its edges: Windows-1252
// (the ANSI code page), UTF-8 and UTF-16LE. A wide string holds one code point per wchar_t on
// Linux and UTF-16 on Windows; platform/text_units.h keeps surrogate pairs whole on the latter.
#include <array>

#include "platform/text.h"
#include "platform/text_units.h"

namespace zr::platform {
namespace {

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

char WideToAnsiByte(std::uint32_t code) {
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (static_cast<std::uint32_t>(kCp1252High[i]) == code) return static_cast<char>(0x80 + i);
    }
    return '?';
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
    // A character outside the code page is one '?', a surrogate pair too.
    for (std::size_t i = 0; i < text.size();)
        bytes.push_back(WideToAnsiByte(text_units::NextCodePoint(text, &i)));
    return bytes;
}

std::wstring Utf8ToWide(std::string_view bytes) {
    return text_units::FromUtf8<wchar_t>(bytes);
}

std::string WideToUtf8(std::wstring_view text) {
    return text_units::ToUtf8(text);
}

std::vector<std::uint8_t> WideToUtf16le(std::wstring_view text) {
    return text_units::ToUtf16le(text);
}

std::wstring Utf16leToWide(const std::uint8_t* data, std::size_t byte_count) {
    return text_units::FromUtf16le<wchar_t>(data, byte_count);
}

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace zr::platform
