// Text conversions and the one printf-style formatter of the system.
// Wide strings are std::wstring inside the system; conversions happen at the edges.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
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
    // memcpy itself: the library's wmemcpy is one more call around it.
    std::memcpy(out, text.data(), n * sizeof(wchar_t));
    return out + n;
}

// A text in its owner's storage, NUL-terminated: up to `kInline` characters it stays inside (so
// it belongs on the stack), a longer one takes one heap block.
template <std::size_t kInline>
class InlineText {
  public:
    InlineText() { inline_[0] = L'\0'; }
    InlineText(const InlineText&) = delete;
    InlineText& operator=(const InlineText&) = delete;

    const wchar_t* c_str() const { return data_; }
    std::wstring_view view() const { return std::wstring_view(data_, size_); }
    std::wstring str() const { return std::wstring(data_, size_); }

    // Room for `count` characters and the NUL (the text is empty until Finish), then the count
    // actually written.
    wchar_t* Prepare(std::size_t count) {
        if (count > kInline) {
            heap_ = std::make_unique_for_overwrite<wchar_t[]>(count + 1);
            data_ = heap_.get();
        } else {
            data_ = inline_;
        }
        size_ = 0;
        data_[0] = L'\0';
        return data_;
    }
    void Finish(std::size_t count) {
        size_ = count;
        data_[count] = L'\0';
    }
    void Assign(std::wstring_view text) {
        CopyChars(Prepare(text.size()), text);
        Finish(text.size());
    }

  private:
    wchar_t inline_[kInline + 1];
    std::unique_ptr<wchar_t[]> heap_;
    wchar_t* data_ = inline_;
    std::size_t size_ = 0;
};

// What Concat joins, for storage of the caller's: the joined length, and the texts written one
// after another from `out` (no NUL), giving the end of what was written.
inline std::size_t JoinedLength(std::initializer_list<std::wstring_view> parts) {
    std::size_t length = 0;
    for (std::wstring_view part : parts) length += part.size();
    return length;
}
inline wchar_t* WriteJoined(wchar_t* out, std::initializer_list<std::wstring_view> parts) {
    for (std::wstring_view part : parts) out = CopyChars(out, part);
    return out;
}

// An unsigned number in decimal, as %u writes it, or with leading zeros up to `min_digits` digits
// as %0Nu does; a piece of a joined text.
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
