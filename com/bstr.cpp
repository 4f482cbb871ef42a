#include "com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

// A BSTR points at its first character; the byte length of the text sits in the 32-bit word just
// before it, as on Windows. The allocation starts one header earlier.
namespace {

constexpr std::size_t kHeader = sizeof(std::uint64_t);  // keeps the characters aligned

std::uint32_t* LengthWord(BSTR s) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - sizeof(std::uint32_t));
}

}  // namespace

BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
    constexpr std::size_t kMaxChars =
        (std::numeric_limits<std::uint32_t>::max() - kHeader) / sizeof(wchar_t) - 1;
    if (length > kMaxChars) return nullptr;
    char* block =
        static_cast<char*>(std::malloc(kHeader + (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t)));
    if (block == nullptr) return nullptr;
    BSTR s = reinterpret_cast<BSTR>(block + kHeader);
    *LengthWord(s) = static_cast<std::uint32_t>(length * sizeof(wchar_t));
    if (text != nullptr && length > 0) {
        std::memcpy(s, text, length * sizeof(wchar_t));
    } else if (length > 0) {
        std::memset(s, 0, length * sizeof(wchar_t));
    }
    s[length] = L'\0';
    return s;
}

BSTR SysAllocString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
    if (text == nullptr) return;
    std::free(reinterpret_cast<char*>(text) - kHeader);
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) return 0;
    return *LengthWord(text) / sizeof(wchar_t);
}
