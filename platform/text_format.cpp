// The one printf-style formatter of the system, with the Windows meaning of wide formats:
// %s takes a wide string, %S a narrow one, "l" is 32 bits wide and "I64" 64 bits. Every argument
// is read with the type that its conversion documents, never wider.
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "platform/text.h"

namespace zr::platform {
namespace {

// va_list is an array type on some ABIs; wrapping it lets helpers take it by pointer.
struct Args {
    va_list ap;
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

void Pad(std::wstring* out, int count, wchar_t fill) {
    if (count > 0) out->append(static_cast<std::size_t>(count), fill);
}

void AppendPadded(std::wstring* out, const Spec& spec, std::wstring_view body) {
    int pad = spec.width - static_cast<int>(body.size());
    if (!spec.left) Pad(out, pad, L' ');
    out->append(body);
    if (spec.left) Pad(out, pad, L' ');
}

std::wstring NarrowArgument(const char* text) {
    // Narrow text reaching the formatter is UTF-8 on this platform when it decodes as such
    // (it round-trips), otherwise it is taken as ANSI text.
    std::string_view bytes(text);
    std::wstring wide = Utf8ToWide(bytes);
    return WideToUtf8(wide) == bytes ? wide : AnsiToWide(bytes);
}

void FormatString(std::wstring* out, const Spec& spec, bool wide, Args* args) {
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

void FormatChar(std::wstring* out, const Spec& spec, bool wide, Args* args) {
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

std::wstring Digits(std::uint64_t value, unsigned base, bool upper) {
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    wchar_t text[64];  // 64 bits in base 8 need 22
    wchar_t* end = text + std::size(text);
    wchar_t* first = end;
    do {
        *--first = digits[value % base];
        value /= base;
    } while (value != 0);
    return std::wstring(first, end);
}

void FormatInteger(std::wstring* out, const Spec& spec, Args* args) {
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
    std::wstring digits = Digits(magnitude, base, conv == L'X');
    if (spec.precision == 0 && magnitude == 0) digits.clear();
    if (spec.precision > 0 && digits.size() < static_cast<std::size_t>(spec.precision)) {
        digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), L'0');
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
        if (base == 8 && (digits.empty() || digits[0] != L'0')) digits.insert(digits.begin(), L'0');
    }
    int pad = spec.width - static_cast<int>(prefix.size() + digits.size());
    if (spec.zero && !spec.left && spec.precision < 0) {
        out->append(prefix);
        Pad(out, pad, L'0');
        out->append(digits);
        return;
    }
    if (!spec.left) Pad(out, pad, L' ');
    out->append(prefix);
    out->append(digits);
    if (spec.left) Pad(out, pad, L' ');
}

void FormatPointer(std::wstring* out, const Spec& spec, Args* args) {
    auto value = reinterpret_cast<std::uintptr_t>(va_arg(args->ap, void*));
    std::wstring digits = Digits(value, 16, true);
    digits.insert(0, sizeof(void*) * 2 - digits.size(), L'0');
    AppendPadded(out, spec, digits);
}

void FormatFloating(std::wstring* out, const Spec& spec, Args* args) {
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
    out->append(text.begin(), text.end());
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

}  // namespace

std::wstring VFormatW(const wchar_t* format, va_list ap) {
    std::wstring out;
    if (format == nullptr) return out;
    Args args;
    va_copy(args.ap, ap);
    const wchar_t* p = format;
    out.reserve(2 * std::wcslen(format));  // most formats add a few short arguments
    while (*p != L'\0') {
        if (*p != L'%') {
            const wchar_t* literal = p;
            while (*p != L'\0' && *p != L'%') ++p;
            out.append(literal, static_cast<std::size_t>(p - literal));
            continue;
        }
        const wchar_t* start = p++;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        Spec spec = ParseSpec(&p, &args);
        switch (spec.conversion) {
            case L's':
            case L'S':
                FormatString(&out, spec, TakesWide(spec), &args);
                break;
            case L'c':
            case L'C':
                FormatChar(&out, spec, TakesWide(spec), &args);
                break;
            case L'd':
            case L'i':
            case L'u':
            case L'x':
            case L'X':
            case L'o':
                FormatInteger(&out, spec, &args);
                break;
            case L'p':
                FormatPointer(&out, spec, &args);
                break;
            case L'f':
            case L'F':
            case L'e':
            case L'E':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                FormatFloating(&out, spec, &args);
                break;
            case L'\0':
                out.append(start, p);
                va_end(args.ap);
                return out;
            default:
                // Unknown conversions (%n among them) are copied and consume nothing.
                out.append(start, p + 1);
                break;
        }
        ++p;
    }
    va_end(args.ap);
    return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::wstring text = VFormatW(format, ap);
    va_end(ap);
    return text;
}

std::wstring FormatFloatAsStream(double value) {
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    return stream.str();
}

}  // namespace zr::platform
