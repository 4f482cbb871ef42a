// IUnknown and the interface identifiers of the COM layer.
#pragma once

#include "com/com_types.h"

// Each interface names its identifier as `static constexpr IID kIid`, so that templates can find
// it (IidOf<T>()), the way the platform's __uuidof does.
struct IUnknown {
    static constexpr IID kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed through Release only
};

template <typename T>
constexpr const IID& IidOf() {
    return T::kIid;
}

inline constexpr IID IID_IUnknown = IUnknown::kIid;

// Reference-count helpers for code that holds raw interface pointers.
template <typename T>
void SafeRelease(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}
