// The one printf-style formatter of the system, with the Windows meaning of wide formats:
// %s takes a wide string, %S a narrow one, "l" is 32 bits wide and "I64" 64 bits. Every argument
// is read with the type that its conversion documents, never wider.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>

#include "platform/text.h"

namespace zr::platform {
namespace {

// va_list is an array type on some ABIs; wrapping it lets helpers take it by pointer.
struct Args {
    va_list ap;
};

// Where a format is written: a buffer on the stack that moves to the heap only for long texts,
// so that the result is the one allocation a format makes, of the length it came to.
class Output {
  public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void Append(const wchar_t* text, std::size_t count) {
        if (count > capacity_ - size_) Grow(count);
        CopyChars(data_ + size_, std::wstring_view(text, count));
        size_ += count;
    }
    void Append(std::wstring_view text) { Append(text.data(), text.size()); }
    void Fill(std::size_t count, wchar_t c) {
        if (count > capacity_ - size_) Grow(count);
        std::fill_n(data_ + size_, count, c);
        size_ += count;
    }
    void Push(wchar_t c) {
        if (size_ == capacity_) Grow(1);
        data_[size_++] = c;
    }
    // Room for `count` characters at the end, written by the caller and then counted by Commit.
    wchar_t* Room(std::size_t count) {
        if (count > capacity_ - size_) Grow(count);
        return data_ + size_;
    }
    void Commit(std::size_t count) { size_ += count; }
    std::wstring Take() const { return std::wstring(data_, size_); }

  private:
    static constexpr std::size_t kLocal = 512;

    void Grow(std::size_t more) {
        const std::size_t capacity = std::max(2 * capacity_, size_ + more);
        auto larger = std::make_unique_for_overwrite<wchar_t[]>(capacity);
        std::memcpy(larger.get(), data_, size_ * sizeof(wchar_t));
        heap_ = std::move(larger);
        data_ = heap_.get();
        capacity_ = capacity;
    }

    wchar_t local_[kLocal];
    std::unique_ptr<wchar_t[]> heap_;
    wchar_t* data_ = local_;
    std::size_t size_ = 0;
    std::size_t capacity_ = kLocal;
};

enum class Length { kNone, kChar, kShort, kLong32, kLong64, kPointerSize, kWide, kLongDouble };

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::kNone;
    wchar_t conversion = 0;
};

void Pad(Output* out, int count, wchar_t fill) {
    if (count > 0) out->Fill(static_cast<std::size_t>(count), fill);
}

void AppendPadded(Output* out, const Spec& spec, std::wstring_view body) {
    int pad = spec.width - static_cast<int>(body.size());
    if (!spec.left) Pad(out, pad, L' ');
    out->Append(body);
    if (spec.left) Pad(out, pad, L' ');
}

std::wstring NarrowArgument(const char* text) {
    // Narrow text reaching the formatter is UTF-8 on this platform when it decodes as such
    // (it round-trips), otherwise it is taken as ANSI text.
    std::string_view bytes(text);
    std::wstring wide = Utf8ToWide(bytes);
    return WideToUtf8(wide) == bytes ? wide : AnsiToWide(bytes);
}

void FormatString(Output* out, const Spec& spec, bool wide, Args* args) {
    std::wstring narrow;  // a narrow argument, widened
    std::wstring_view text;
    if (wide) {
        const wchar_t* s = va_arg(args->ap, const wchar_t*);
        text = s ? std::wstring_view(s) : std::wstring_view(L"(null)");
    } else {
        const char* s = va_arg(args->ap, const char*);
        narrow = s ? NarrowArgument(s) : std::wstring(L"(null)");
        text = narrow;
    }
    if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < text.size()) {
        text = text.substr(0, static_cast<std::size_t>(spec.precision));
    }
    AppendPadded(out, spec, text);
}

void FormatChar(Output* out, const Spec& spec, bool wide, Args* args) {
    int value = va_arg(args->ap, int);
    wchar_t c = 0;
    if (wide) {
        c = static_cast<wchar_t>(value);
    } else {
        char byte = static_cast<char>(value);
        c = AnsiToWide(std::string_view(&byte, 1))[0];
    }
    AppendPadded(out, spec, std::wstring_view(&c, 1));
}

std::uint64_t ReadUnsigned(const Spec& spec, Args* args) {
    switch (spec.length) {
        case Length::kChar:
            return static_cast<unsigned char>(va_arg(args->ap, unsigned int));
        case Length::kShort:
            return static_cast<unsigned short>(va_arg(args->ap, unsigned int));
        case Length::kLong64:
            return va_arg(args->ap, unsigned long long);
        case Length::kPointerSize:
            return va_arg(args->ap, std::size_t);
        default:
            return va_arg(args->ap, unsigned int);
    }
}

std::int64_t ReadSigned(const Spec& spec, Args* args) {
    switch (spec.length) {
        case Length::kChar:
            return static_cast<signed char>(va_arg(args->ap, int));
        case Length::kShort:
            return static_cast<short>(va_arg(args->ap, int));
        case Length::kLong64:
            return va_arg(args->ap, long long);
        case Length::kPointerSize:
            return va_arg(args->ap, std::ptrdiff_t);
        default:
            return va_arg(args->ap, int);
    }
}

// The digits of a number, written backwards from the end of the caller's cells: 64 bits in
// base 8 need 22, and room is left for a precision's leading zeros.
struct Digits {
    static constexpr std::size_t kCells = 64;
    wchar_t cells[kCells];
    wchar_t* first = cells + kCells;

    Digits(std::uint64_t value, unsigned base, bool upper) {
        const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
        if (base == 10) {
            do {
                *--first = static_cast<wchar_t>(L'0' + value % 10);
                value /= 10;
            } while (value != 0);
            return;
        }
        do {
            *--first = digits[value % base];
            value /= base;
        } while (value != 0);
    }
    std::size_t size() const { return static_cast<std::size_t>(cells + kCells - first); }
    std::wstring_view view() const { return std::wstring_view(first, size()); }
};

// A decimal number without flags, width or precision, the common case of %d and %u: its digits
// are written in place.
void AppendDecimal(Output* out, std::uint64_t magnitude, bool negative) {
    if (magnitude < 10 && !negative) {
        // A cache level, a thread number: one digit.
        out->Push(static_cast<wchar_t>(L'0' + magnitude));
        return;
    }
    std::size_t count = negative ? 2 : 1;
    for (std::uint64_t rest = magnitude / 10; rest != 0; rest /= 10) ++count;
    wchar_t* first = out->Room(count);
    wchar_t* p = first + count;
    do {
        *--p = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = L'-';
    out->Commit(count);
}

void FormatInteger(Output* out, const Spec& spec, Args* args) {
    wchar_t conv = spec.conversion;
    bool is_signed = conv == L'd' || conv == L'i';
    std::uint64_t magnitude = 0;
    bool negative = false;
    if (is_signed) {
        std::int64_t value = ReadSigned(spec, args);
        negative = value < 0;
        magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
        magnitude = ReadUnsigned(spec, args);
    }
    unsigned base = conv == L'o' ? 8 : (conv == L'x' || conv == L'X') ? 16 : 10;
    Digits number(magnitude, base, conv == L'X');
    // A precision longer than the cells is written as zeros ahead of them.
    std::size_t leading_zeros = 0;
    std::wstring_view digits = number.view();
    if (spec.precision == 0 && magnitude == 0) digits = {};
    if (spec.precision > 0 && digits.size() < static_cast<std::size_t>(spec.precision)) {
        leading_zeros = static_cast<std::size_t>(spec.precision) - digits.size();
    }
    std::wstring_view prefix;
    if (is_signed) {
        if (negative) {
            prefix = L"-";
        } else if (spec.plus) {
            prefix = L"+";
        } else if (spec.space) {
            prefix = L" ";
        }
    }
    if (spec.alternate) {
        if (base == 16 && magnitude != 0) prefix = conv == L'X' ? L"0X" : L"0x";
        if (base == 8 && leading_zeros == 0 && (digits.empty() || digits[0] != L'0')) leading_zeros = 1;
    }
    int pad = spec.width - static_cast<int>(prefix.size() + leading_zeros + digits.size());
    if (spec.zero && !spec.left && spec.precision < 0) {
        out->Append(prefix);
        Pad(out, pad, L'0');
        out->Fill(leading_zeros, L'0');
        out->Append(digits);
        return;
    }
    if (!spec.left) Pad(out, pad, L' ');
    out->Append(prefix);
    out->Fill(leading_zeros, L'0');
    out->Append(digits);
    if (spec.left) Pad(out, pad, L' ');
}

void FormatPointer(Output* out, const Spec& spec, Args* args) {
    auto value = reinterpret_cast<std::uintptr_t>(va_arg(args->ap, void*));
    Digits digits(value, 16, true);
    while (digits.size() < sizeof(void*) * 2) *--digits.first = L'0';
    AppendPadded(out, spec, digits.view());
}

void FormatFloating(Output* out, const Spec& spec, Args* args) {
    double value = va_arg(args->ap, double);
    std::string format = "%";
    if (spec.left) format += '-';
    if (spec.plus) format += '+';
    if (spec.space) format += ' ';
    if (spec.alternate) format += '#';
    if (spec.zero) format += '0';
    if (spec.width > 0) format += std::to_string(spec.width);
    if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
    format += static_cast<char>(spec.conversion);
    int needed = std::snprintf(nullptr, 0, format.c_str(), value);
    if (needed <= 0) return;
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(static_cast<std::size_t>(needed));
    for (char c : text) out->Push(static_cast<wchar_t>(c));
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

int ParseNumber(const wchar_t** p) {
    long long n = 0;
    while (IsDigit(**p)) {
        if (n < 1000000) n = n * 10 + (**p - L'0');
        ++*p;
    }
    return static_cast<int>(n);
}

// Reads flags, width, precision and length; *p ends on the conversion character.
Spec ParseSpec(const wchar_t** p, Args* args) {
    Spec spec;
    for (;; ++*p) {
        wchar_t c = **p;
        if (c == L'-') {
            spec.left = true;
        } else if (c == L'+') {
            spec.plus = true;
        } else if (c == L' ') {
            spec.space = true;
        } else if (c == L'#') {
            spec.alternate = true;
        } else if (c == L'0') {
            spec.zero = true;
        } else {
            break;
        }
    }
    if (**p == L'*') {
        ++*p;
        int w = va_arg(args->ap, int);
        if (w < 0) {
            spec.left = true;
            w = w == std::numeric_limits<int>::min() ? 0 : -w;
        }
        spec.width = w;
    } else {
        spec.width = ParseNumber(p);
    }
    if (**p == L'.') {
        ++*p;
        if (**p == L'*') {
            ++*p;
            int prec = va_arg(args->ap, int);
            spec.precision = prec < 0 ? -1 : prec;
        } else {
            spec.precision = ParseNumber(p);
        }
    }
    const wchar_t* s = *p;
    if (s[0] == L'I' && s[1] == L'6' && s[2] == L'4') {
        spec.length = Length::kLong64;
        *p += 3;
    } else if (s[0] == L'I' && s[1] == L'3' && s[2] == L'2') {
        spec.length = Length::kLong32;
        *p += 3;
    } else if (s[0] == L'I') {
        spec.length = Length::kPointerSize;
        *p += 1;
    } else if (s[0] == L'h' && s[1] == L'h') {
        spec.length = Length::kChar;
        *p += 2;
    } else if (s[0] == L'h') {
        spec.length = Length::kShort;
        *p += 1;
    } else if (s[0] == L'l' && s[1] == L'l') {
        spec.length = Length::kLong64;
        *p += 2;
    } else if (s[0] == L'l') {
        spec.length = Length::kLong32;  // long is 32 bits wide on Windows
        *p += 1;
    } else if (s[0] == L'w') {
        spec.length = Length::kWide;
        *p += 1;
    } else if (s[0] == L'L') {
        spec.length = Length::kLongDouble;
        *p += 1;
    } else if (s[0] == L'j') {
        spec.length = Length::kLong64;
        *p += 1;
    } else if (s[0] == L'z' || s[0] == L't') {
        spec.length = Length::kPointerSize;
        *p += 1;
    }
    spec.conversion = **p;
    return spec;
}

// For %s and %c: is the argument wide? The conversion's own default is wide for the lower-case
// letter and narrow for the upper-case one; h forces narrow, l and w force wide.
bool TakesWide(const Spec& spec) {
    if (spec.length == Length::kShort) return false;
    if (spec.length == Length::kLong32 || spec.length == Length::kWide) return true;
    return spec.conversion == L's' || spec.conversion == L'c';
}

// One conversion with flags, width, precision or length; *p is on the character after '%' and
// ends on the last character of the conversion. False at the end of the format.
bool FormatConversion(Output* out, const wchar_t* start, const wchar_t** p, Args* args) {
    Spec spec = ParseSpec(p, args);
    switch (spec.conversion) {
        case L's':
        case L'S':
            FormatString(out, spec, TakesWide(spec), args);
            break;
        case L'c':
        case L'C':
            FormatChar(out, spec, TakesWide(spec), args);
            break;
        case L'd':
        case L'i':
        case L'u':
        case L'x':
        case L'X':
        case L'o':
            FormatInteger(out, spec, args);
            break;
        case L'p':
            FormatPointer(out, spec, args);
            break;
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            FormatFloating(out, spec, args);
            break;
        case L'\0':
            out->Append(start, static_cast<std::size_t>(*p - start));
            return false;
        default:
            // Unknown conversions (%n among them) are copied and consume nothing.
            out->Append(start, static_cast<std::size_t>(*p + 1 - start));
            break;
    }
    return true;
}

void FormatInto(Output* out, const wchar_t* format, Args* args) {
    const wchar_t* p = format;
    while (true) {
        // The literal up to the next conversion, found by the library's fast search.
        const wchar_t* percent = std::wcschr(p, L'%');
        if (percent == nullptr) {
            out->Append(p, std::wcslen(p));
            return;
        }
        out->Append(p, static_cast<std::size_t>(percent - p));
        p = percent + 1;
        // The plain conversions that the system's formats use most, without a spec to parse.
        switch (*p) {
            case L'%':
                out->Push(L'%');
                break;
            case L's': {
                const wchar_t* s = va_arg(args->ap, const wchar_t*);
                out->Append(s ? std::wstring_view(s) : std::wstring_view(L"(null)"));
                break;
            }
            case L'd':
            case L'i': {
                const int value = va_arg(args->ap, int);
                AppendDecimal(out,
                              value < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                                        : static_cast<std::uint64_t>(value),
                              value < 0);
                break;
            }
            case L'u':
                AppendDecimal(out, va_arg(args->ap, unsigned int), false);
                break;
            default:
                if (!FormatConversion(out, percent, &p, args)) return;
                break;
        }
        ++p;
    }
}

}  // namespace

std::wstring VFormatW(const wchar_t* format, va_list ap) {
    if (format == nullptr) return std::wstring();
    Args args;
    va_copy(args.ap, ap);
    Output out;
    FormatInto(&out, format, &args);
    va_end(args.ap);
    return out.Take();
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::wstring text = VFormatW(format, ap);
    va_end(ap);
    return text;
}

std::wstring Concat(std::initializer_list<std::wstring_view> parts) {
    std::wstring text(JoinedLength(parts), L'\0');
    WriteJoined(text.data(), parts);
    return text;
}

DecimalText::DecimalText(std::uint64_t value, unsigned min_digits) {
    if (min_digits > kCells) min_digits = kCells;
    if (value <= std::numeric_limits<std::uint32_t>::max()) {
        // The numbers of names and identifiers fit in 32 bits, whose division is the cheaper one.
        auto small = static_cast<std::uint32_t>(value);
        do {
            cells_[--first_] = static_cast<wchar_t>(L'0' + small % 10);
            small /= 10;
        } while (small != 0);
    } else {
        do {
            cells_[--first_] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value != 0);
    }
    while (kCells - first_ < min_digits) cells_[--first_] = L'0';
}

// A stream's default is "%g" in the classic locale; to_chars gives exactly that without building
// the runtime's locale, which nothing else of a command needs.
std::wstring FormatFloatAsStream(double value) {
    char digits[32];
    const char* end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr;
    return std::wstring(static_cast<const char*>(digits), end);
}

}  // namespace zr::platform
