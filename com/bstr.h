// BSTR: a length-prefixed, NUL-terminated wide string owned by the COM allocator. Its units are
// wchar_t: 32 bits here, UTF-16 on Windows (see platform/win_types.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

#ifdef _WIN32
#include <oleauto.h>
#else
using BSTR = wchar_t*;

BSTR SysAllocString(const wchar_t* text);                  // null text gives null
BSTR SysAllocStringLen(const wchar_t* text, UINT length);  // text may be null: zero-filled
void SysFreeString(BSTR text);                             // null is fine
UINT SysStringLen(BSTR text);                              // 0 for null
#endif  // _WIN32

namespace zr::com {

// Owns one BSTR.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::wstring_view text)
        : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : s_(other.s_) { other.s_ = nullptr; }
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            SysFreeString(s_);
            s_ = other.s_;
            other.s_ = nullptr;
        }
        return *this;
    }
    ~Bstr() { SysFreeString(s_); }
    BSTR Get() const { return s_; }
    BSTR* Put() {
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    BSTR Detach() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    std::wstring Str() const { return s_ ? std::wstring(s_, SysStringLen(s_)) : std::wstring(); }

  private:
    BSTR s_ = nullptr;
};

}  // namespace zr::com
