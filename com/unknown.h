// IUnknown, and how code names the identifier of an interface: __uuidof(T), on both systems.
#pragma once

#include "com/com_types.h"

#ifdef _WIN32
#include <unknwn.h>

// Declares the identifier of an interface whose SDK header does not (mingw-w64's wmiutils.h).
#define ZR_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#else

namespace zr::com::detail {
// Specialised once per interface by ZR_UUID_DECL.
template <typename T>
struct InterfaceUuid;
}  // namespace zr::com::detail

// The Windows compilers give every interface its identifier through __uuidof (mingw-w64 emulates
// it with __CRT_UUID_DECL). GCC on Linux has no such operator, so this header provides one of the
// same name and form, taking a type, so that the provider names identifiers the same way on both.
#define ZR_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)            \
    template <>                                                                  \
    struct zr::com::detail::InterfaceUuid<type> {                                \
        static constexpr IID value{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    };
#define __uuidof(type) (::zr::com::detail::InterfaceUuid<type>::value)

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;  // objects are destroyed through Release only
};
ZR_UUID_DECL(IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
using LPUNKNOWN = IUnknown*;

#endif  // _WIN32

// Reference-count helpers for code that holds raw interface pointers.
template <typename T>
void SafeRelease(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}
