// Text conversions and the one printf-style formatter of the system.
// Wide strings are std::wstring inside the system; conversions happen at the edges.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

// Windows-1252, the ANSI code page: every byte converts to one character on the way in.
// On the way out, characters outside the code page become '?'.
std::wstring AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::wstring_view text);

// UTF-8 (terminal, JSON, MOF files) and UTF-16LE (log files, BSTR payloads in files).
std::wstring Utf8ToWide(std::string_view bytes);  // invalid sequences become U+FFFD
std::string WideToUtf8(std::wstring_view text);
std::vector<std::uint8_t> WideToUtf16le(std::wstring_view text);
std::wstring Utf16leToWide(const std::uint8_t* data, std::size_t byte_count);

// printf-style formatting with the Windows meaning of wide formats: %s and %ls take a wide
// string (const wchar_t*), %S and %hs a narrow one, %d %i %u %x %X %o %c with flags, width and
// precision, the length prefixes l, ll, h, I64 and I32, %f %g %e for doubles, and %%.
// An unknown conversion is copied to the output as it stands.
std::wstring FormatW(const wchar_t* format, ...);
std::wstring VFormatW(const wchar_t* format, va_list args);

// The texts one after another, in one allocation of the joined length.
std::wstring Concat(std::initializer_list<std::wstring_view> parts);

// Copies a text to `out` and returns the end of the copy; the short pieces that names and paths
// are joined from are copied without a library call.
inline wchar_t* CopyChars(wchar_t* out, std::wstring_view text) {
    const std::size_t n = text.size();
    if (n <= 4) {
        for (std::size_t i = 0; i < n; ++i) out[i] = text[i];
        return out + n;
    }
    return std::char_traits<wchar_t>::copy(out, text.data(), n) + n;
}

// An unsigned number in decimal, as %u writes it, or with leading zeros up to `min_digits` digits
// as %0Nu does; a piece of a Concat.
class DecimalText {
  public:
    explicit DecimalText(std::uint64_t value, unsigned min_digits = 1);
    operator std::wstring_view() const {  // NOLINT: stands in a list of texts
        return std::wstring_view(cells_ + first_, kCells - first_);
    }

  private:
    static constexpr unsigned kCells = 24;  // 20 digits at most, and room for a few leading zeros
    wchar_t cells_[kCells];
    unsigned first_ = kCells;
};

// A float written as a default wide text stream writes it: at most six significant digits,
// no trailing zeros (2.4 -> "2.4", 3 -> "3", 800 -> "800").
std::wstring FormatFloatAsStream(double value);

// Upper-casing and case-insensitive comparison of the kind the registry and the WMI path
// rules use (language 1033).
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);
int CompareIgnoreCase(std::wstring_view a, std::wstring_view b);  // <0, 0, >0

// The value of a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(wchar_t c);

}  // namespace zr::platform
