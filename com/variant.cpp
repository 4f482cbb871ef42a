/*
 * Implements the variant and array functions that com/variant.h declares for builds outside
 * Windows. Ownership runs through all of it: a variant owns its string, array or interface
 * reference unless VT_BYREF is set, and an array owns what its cells hold. Variants and arrays can
 * nest, so VariantClear and VariantCopy call SafeArrayDestroy and SafeArrayCopy, which come back
 * to them for arrays of variants. Type changes go through an intermediate Number: ReadNumber fills
 * it from the source, and a range-checked helper writes it out as the target type. Each array has
 * its element type stored just in front of its descriptor, and the freeing and copying code relies
 * on that word.
 */
#include "com/variant.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <new>
#include <string>

#include "com/unknown.h"

namespace {

// SafeArrayDestroy returns this while an array is locked, and it travels up through VariantClear
// to VariantCopy and VariantChangeType.
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000D);
// These flags are recorded in fFeatures when an array is created; the code here chooses how to
// free or copy cells by the stored element type, not by them.
constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;
constexpr std::uint16_t FADF_BSTR = 0x0100;
constexpr std::uint16_t FADF_UNKNOWN = 0x0200;
constexpr std::uint16_t FADF_DISPATCH = 0x0400;
constexpr std::uint16_t FADF_VARIANT = 0x0800;

// Size of one element of an array of that type; 0 for a type arrays cannot hold.
ULONG ElementSize(VARTYPE vt) {
    // The 0 result doubles as a validity test: SafeArrayCreate and IsValidVariantType both refuse
    // a type that has no size here. A type added to this switch therefore also needs a look at
    // FreeElements and CopyElement if its values own anything.
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

std::uint16_t FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEVARTYPE | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEVARTYPE | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

// The bounds follow the header; reached through a pointer so that more than one is fine.
SAFEARRAYBOUND* Bounds(SAFEARRAY* a) {
    return a->rgsabound;
}
const SAFEARRAYBOUND* Bounds(const SAFEARRAY* a) {
    return a->rgsabound;
}

// Number of elements of all dimensions; false when it overflows.
VARTYPE ElementType(const SAFEARRAY* a) {
    std::uint32_t vt = 0;
    // The word sits in the last 4 bytes of the prefix that AllocateDescriptor reserves, so this
    // works only on descriptors that came from there.
    std::memcpy(&vt, reinterpret_cast<const char*>(a) - sizeof vt, sizeof vt);
    return static_cast<VARTYPE>(vt);
}

// Must run right after AllocateDescriptor. Until then the prefix is zero, which reads back as
// VT_EMPTY, and strings or references in the cells would not be freed.
void SetElementType(SAFEARRAY* a, VARTYPE vt) {
    const std::uint32_t value = vt;
    std::memcpy(reinterpret_cast<char*>(a) - sizeof value, &value, sizeof value);
}

// Multiplies the element counts of the dimensions, testing each step by division before it can
// wrap. A dimension with no elements makes the product 0, and the test skips it so as not to
// divide by zero. On false, `count` is left unwritten.
bool ElementCount(const SAFEARRAY* a, std::size_t* count) {
    std::size_t n = 1;
    for (UINT d = 0; d < a->cDims; ++d) {
        const std::size_t e = Bounds(a)[d].cElements;
        if (e != 0 && n > std::numeric_limits<std::size_t>::max() / e) return false;
        n *= e;
    }
    *count = n;
    return true;
}

// Offset (in elements) of the element at `indices`; indices[0] is the rightmost dimension, the
// one stored first, as Windows orders them.
bool ElementOffset(const SAFEARRAY* a, const LONG* indices, std::size_t* offset) {
    // Each dimension adds its zero-based index times the product of the sizes before it. With
    // stored bounds of 3 elements from 1 and then 4 elements from 0, indices {2, 1} give (2 - 1) *
    // 1 + (1 - 0) * 3 = 4.
    std::size_t off = 0;
    std::size_t stride = 1;
    for (UINT d = 0; d < a->cDims; ++d) {
        const SAFEARRAYBOUND& b = Bounds(a)[d];
        // Widened first, because an index and a lower bound of opposite signs can differ by more
        // than a LONG holds.
        const long long rel = static_cast<long long>(indices[d]) - b.lLbound;
        // A dimension with no elements rejects every index, so callers never reach the null pvData
        // of an empty array.
        if (rel < 0 || static_cast<unsigned long long>(rel) >= b.cElements) return false;
        off += static_cast<std::size_t>(rel) * stride;
        stride *= b.cElements;
    }
    *offset = off;
    return true;
}

// Decides which type codes the variant functions accept. VT_ARRAY | VT_BSTR passes because strings
// have an element size, while VT_ARRAY | VT_EMPTY fails because VT_EMPTY has none.
bool IsValidVariantType(VARTYPE vt) {
    // The base type does not matter here, since for a by-reference variant only the pointer itself
    // is copied or dropped.
    if (vt & VT_BYREF) return true;
    const VARTYPE base = vt & VT_TYPEMASK;
    if (vt & VT_ARRAY) return ElementSize(base) != 0;
    return base == VT_EMPTY || base == VT_NULL || ElementSize(base) != 0;
}

// Releases what the cells own but not the buffer, which SafeArrayDestroy frees afterwards. Cells
// still zero are harmless: a null string, a VT_EMPTY variant or a null interface pointer. That is
// what lets a half-filled copy be destroyed.
void FreeElements(SAFEARRAY* a) {
    std::size_t n = 0;
    if (a->pvData == nullptr || !ElementCount(a, &n)) return;
    if (ElementType(a) == VT_BSTR) {
        BSTR* p = static_cast<BSTR*>(a->pvData);
        for (std::size_t i = 0; i < n; ++i) SysFreeString(p[i]);
    } else if (ElementType(a) == VT_VARIANT) {
        VARIANT* p = static_cast<VARIANT*>(a->pvData);
        for (std::size_t i = 0; i < n; ++i) VariantClear(&p[i]);
    } else if (ElementType(a) == VT_UNKNOWN || ElementType(a) == VT_DISPATCH) {
        IUnknown** p = static_cast<IUnknown**>(a->pvData);
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] != nullptr) p[i]->Release();
        }
    }
}

// A descriptor is preceded by 16 bytes, which keep it aligned; their last 4 hold the element type,
// where Windows keeps it for arrays that have one.
constexpr std::size_t kDescriptorPrefix = 16;

SAFEARRAY* AllocateDescriptor(UINT dims) {
    // SAFEARRAY already contains one bound, so only the extra ones are added: 3 dimensions need
    // room for 2 more.
    const std::size_t size = sizeof(SAFEARRAY) + (dims > 1 ? dims - 1 : 0) * sizeof(SAFEARRAYBOUND);
    // Zeroed memory gives a new descriptor no locks and a null pvData, which the callers rely on.
    void* block = std::calloc(1, kDescriptorPrefix + size);
    if (block == nullptr) return nullptr;
    return reinterpret_cast<SAFEARRAY*>(static_cast<char*>(block) + kDescriptorPrefix);
}

// The pointer handed out lies 16 bytes inside the allocated block, so a descriptor has to be freed
// here and not by a plain free.
void FreeDescriptor(SAFEARRAY* a) {
    if (a != nullptr) std::free(reinterpret_cast<char*>(a) - kDescriptorPrefix);
}

// Copies one element of type vt from `from` into the zeroed cell `to`, duplicating what it owns.
HRESULT CopyElement(VARTYPE vt, const void* from, void* to, ULONG size) {
    // No branch reads the old contents of `to`, so SafeArrayGetElement can pass the caller's
    // buffer here; whatever it held is overwritten without being released.
    switch (vt) {
        case VT_BSTR: {
            const BSTR s = *static_cast<const BSTR*>(from);
            BSTR copy = nullptr;
            if (s != nullptr) {
                // The length comes from the BSTR itself, so embedded null characters survive the
                // copy.
                copy = SysAllocStringLen(s, SysStringLen(s));
                if (copy == nullptr) return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(to) = copy;
            return S_OK;
        }
        case VT_VARIANT:
            VariantInit(static_cast<VARIANT*>(to));
            return VariantCopy(static_cast<VARIANT*>(to), static_cast<VARIANT*>(const_cast<void*>(from)));
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* p = *static_cast<IUnknown* const*>(from);
            // Each cell holds its own reference, which FreeElements gives back.
            if (p != nullptr) p->AddRef();
            *static_cast<IUnknown**>(to) = p;
            return S_OK;
        }
        default:
            std::memcpy(to, from, size);
            return S_OK;
    }
}

// ---- VariantChangeType -------------------------------------------------------------------------

struct Number {
    enum Kind { kSigned, kUnsigned, kReal } kind = kSigned;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
};

// Parses text as a decimal integer if it is an optional sign and digits, and otherwise as a real.
// Surrounding white space is ignored, and text that is empty or all white space is no number.
bool ParseNumberText(const wchar_t* text, std::size_t length, Number* out) {
    std::wstring t(text, length);
    std::size_t b = 0;
    std::size_t e = t.size();
    while (b < e && std::iswspace(static_cast<wint_t>(t[b]))) ++b;
    while (e > b && std::iswspace(static_cast<wint_t>(t[e - 1]))) --e;
    t = t.substr(b, e - b);
    if (t.empty()) return false;
    const bool negative = t[0] == L'-';
    std::size_t digits_from = (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
    // A lone sign has no digits and so is not integral; wcstod then refuses it as well.
    bool integral = digits_from < t.size();
    for (std::size_t i = digits_from; i < t.size(); ++i) {
        if (t[i] < L'0' || t[i] > L'9') integral = false;
    }
    if (integral) {
        unsigned long long v = 0;
        bool fits = true;
        for (std::size_t i = digits_from; i < t.size() && fits; ++i) {
            const unsigned digit = static_cast<unsigned>(t[i] - L'0');
            // Tests whether v * 10 + digit still fits before it is computed. With v =
            // 1844674407370955161, a digit of 5 gives exactly the 64-bit maximum and passes, while
            // 6 fails.
            fits = v <= (std::numeric_limits<unsigned long long>::max() - digit) / 10;
            v = v * 10 + digit;
        }
        // A negative number may have a magnitude of up to 2^63, one more than the largest positive
        // long long.
        if (negative && v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1)
            fits = false;
        // Too large for 64 bits: read as a real, which then overflows the target.
        integral = fits;
    }
    if (integral) {
        unsigned long long v = 0;
        for (std::size_t i = digits_from; i < t.size(); ++i) v = v * 10 + static_cast<unsigned>(t[i] - L'0');
        if (negative) {
            out->kind = Number::kSigned;
            // Negating while still unsigned avoids signed overflow for a magnitude of 2^63. For v
            // = 5, ~v + 1 is 2^64 - 5, which becomes -5.
            out->s = v == 0 ? 0 : static_cast<long long>(~v + 1);  // two's complement of v
        } else {
            out->kind = Number::kUnsigned;
            out->u = v;
        }
        return true;
    }
    wchar_t* end = nullptr;
    // wcstod sets errno on a range error but does not reset it on success, so an old value has to
    // be cleared first.
    errno = 0;
    const double d = std::wcstod(t.c_str(), &end);
    // The whole text must be consumed, so "12abc" is refused although wcstod reads 12 from it. The
    // isfinite test turns away "inf" and "nan", which wcstod accepts.
    if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(d)) return false;
    out->kind = Number::kReal;
    out->d = d;
    return true;
}

// Reads the numeric value of a scalar variant; DISP_E_TYPEMISMATCH for text that is no number
// and for types that have none.
HRESULT ReadNumber(const VARIANT* v, Number* n) {
    switch (v->vt) {
        case VT_EMPTY:
            n->kind = Number::kSigned, n->s = 0;
            return S_OK;
        case VT_I1:
            // Plain char is unsigned on some platforms; the cast makes the byte 0xFF read as -1 on
            // all of them.
            n->kind = Number::kSigned, n->s = static_cast<signed char>(v->cVal);
            return S_OK;
        case VT_I2:
            n->kind = Number::kSigned, n->s = v->iVal;
            return S_OK;
        case VT_BOOL:
            // Any nonzero flag reads as -1, the numeric value of VARIANT_TRUE.
            n->kind = Number::kSigned, n->s = v->boolVal != 0 ? -1 : 0;
            return S_OK;
        case VT_I4:
        case VT_ERROR:
            n->kind = Number::kSigned, n->s = v->lVal;
            return S_OK;
        case VT_INT:
            n->kind = Number::kSigned, n->s = v->intVal;
            return S_OK;
        case VT_I8:
            n->kind = Number::kSigned, n->s = v->llVal;
            return S_OK;
        case VT_UI1:
            n->kind = Number::kUnsigned, n->u = v->bVal;
            return S_OK;
        case VT_UI2:
            n->kind = Number::kUnsigned, n->u = v->uiVal;
            return S_OK;
        case VT_UI4:
            n->kind = Number::kUnsigned, n->u = v->ulVal;
            return S_OK;
        case VT_UINT:
            n->kind = Number::kUnsigned, n->u = v->uintVal;
            return S_OK;
        case VT_UI8:
            n->kind = Number::kUnsigned, n->u = v->ullVal;
            return S_OK;
        case VT_R4:
            n->kind = Number::kReal, n->d = v->fltVal;
            return S_OK;
        case VT_R8:
        case VT_DATE:
            n->kind = Number::kReal, n->d = v->dblVal;
            return S_OK;
        case VT_BSTR: {
            const std::size_t len = SysStringLen(v->bstrVal);
            if (v->bstrVal != nullptr) {
                std::wstring t(v->bstrVal, len);
                // The words match in any letter case but must be the entire string: "TRUE" gives
                // -1, while " true " goes on to the number parser and fails.
                for (wchar_t& c : t) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
                if (t == L"true") return n->kind = Number::kSigned, n->s = -1, S_OK;
                if (t == L"false") return n->kind = Number::kSigned, n->s = 0, S_OK;
            }
            // A null BSTR is parsed as empty text and so ends in a type mismatch, unlike VT_EMPTY,
            // which reads as 0.
            return ParseNumberText(v->bstrVal ? v->bstrVal : L"", len, n) ? S_OK : DISP_E_TYPEMISMATCH;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// A real rounded half to even whatever rounding the floating-point environment is set to (and
// without the maths library, which nothing else in the module needs).
double RoundHalfToEven(double d) {
    // From 2^52 up every double is a whole number already; NaN and the infinities stay as they are.
    if (!(std::fabs(d) < 4503599627370496.0)) return d;
    long long whole = static_cast<long long>(d);  // toward zero, exact below 2^52
    const double rest = d - static_cast<double>(whole);
    // An exact half moves only when the truncated value is odd: 2.5 stays 2 and 3.5 becomes 4. The
    // next line mirrors this below zero, so -1.5 becomes -2 and -2.5 becomes -2.
    if (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0)) ++whole;
    if (rest < -0.5 || (rest == -0.5 && (whole & 1) != 0)) --whole;
    return static_cast<double>(whole);
}

// The number as an integer in [lo, hi]; reals are rounded half to even.
template <typename Signed>
HRESULT ToSigned(const Number& n, Signed* out) {
    // The limits are widened to long long so that one comparison at the end serves targets of
    // every width.
    constexpr long long lo = std::numeric_limits<Signed>::min();
    constexpr long long hi = std::numeric_limits<Signed>::max();
    long long v = 0;
    switch (n.kind) {
        case Number::kSigned:
            v = n.s;
            break;
        case Number::kUnsigned:
            if (n.u > static_cast<unsigned long long>(hi)) return DISP_E_OVERFLOW;
            v = static_cast<long long>(n.u);
            break;
        case Number::kReal: {
            const double r = RoundHalfToEven(n.d);
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too. The upper bound is exclusive because it is 2^63, one past the largest long
            // long. Without this test the cast below would be undefined for values out of range.
            if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
            v = static_cast<long long>(r);
            break;
        }
    }
    if (v < lo || v > hi) return DISP_E_OVERFLOW;
    *out = static_cast<Signed>(v);
    return S_OK;
}

template <typename Unsigned>
HRESULT ToUnsigned(const Number& n, Unsigned* out) {
    constexpr unsigned long long hi = std::numeric_limits<Unsigned>::max();
    unsigned long long v = 0;
    switch (n.kind) {
        case Number::kSigned:
            if (n.s < 0) return DISP_E_OVERFLOW;
            v = static_cast<unsigned long long>(n.s);
            break;
        case Number::kUnsigned:
            v = n.u;
            break;
        case Number::kReal: {
            const double r = RoundHalfToEven(n.d);
            if (!(r >= 0.0 && r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
            v = static_cast<unsigned long long>(r);
            break;
        }
    }
    if (v > hi) return DISP_E_OVERFLOW;
    *out = static_cast<Unsigned>(v);
    return S_OK;
}

// Integers beyond 2^53 in magnitude may be rounded here, since a double cannot hold them all
// exactly.
double ToReal(const Number& n) {
    switch (n.kind) {
        case Number::kSigned:
            return static_cast<double>(n.s);
        case Number::kUnsigned:
            return static_cast<double>(n.u);
        case Number::kReal:
            break;
    }
    return n.d;
}

// Tests the value without rounding, so 0.3 converts to VARIANT_TRUE although it would become 0 as
// an integer.
bool IsNonZero(const Number& n) {
    switch (n.kind) {
        case Number::kSigned:
            return n.s != 0;
        case Number::kUnsigned:
            return n.u != 0;
        case Number::kReal:
            break;
    }
    return n.d != 0.0;
}

// Up to 15 significant digits hide binary rounding noise: 0.1 + 0.2 prints as "0.3". Trailing
// zeros are dropped, and large values switch to an exponent, so 1e15 prints as "1e+15".
std::wstring RealText(double d) {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"%.15g", d);
    return buf;
}

// Produces a new BSTR that the caller owns. Numbers go through ReadNumber, so types without a
// numeric value fail with its type mismatch; `out` is written only on success.
HRESULT ToText(const VARIANT* source, BSTR* out) {
    std::wstring text;
    if (source->vt == VT_BOOL) {
        text = source->boolVal != 0 ? L"-1" : L"0";
    } else if (source->vt == VT_EMPTY) {
        // An empty variant becomes an empty string, not the "0" that its numeric reading would
        // give.
        text.clear();
    } else {
        Number n;
        const HRESULT hr = ReadNumber(source, &n);
        if (FAILED(hr)) return hr;
        if (n.kind == Number::kSigned) {
            text = std::to_wstring(n.s);
        } else if (n.kind == Number::kUnsigned) {
            text = std::to_wstring(n.u);
        } else {
            text = RealText(source->vt == VT_R4 ? static_cast<double>(source->fltVal) : n.d);
        }
    }
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (s == nullptr) return E_OUTOFMEMORY;
    *out = s;
    return S_OK;
}

// Converts between two different types that are neither arrays nor by reference; VariantChangeType
// deals with those cases first. `result` is initialised at the start and gets its type only on
// success, so the caller can clear it after any failure.
HRESULT Convert(const VARIANT* source, VARTYPE vt, VARIANT* result) {
    VariantInit(result);
    // Comes before the VT_NULL test, so every source, null included, converts to VT_EMPTY.
    if (vt == VT_EMPTY) return S_OK;
    if (source->vt == VT_NULL) {
        if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        result->vt = VT_NULL;
        return S_OK;
    }
    if (vt == VT_NULL) return DISP_E_TYPEMISMATCH;
    if (vt == VT_BSTR) {
        BSTR s = nullptr;
        const HRESULT hr = ToText(source, &s);
        if (FAILED(hr)) return hr;
        result->vt = VT_BSTR;
        result->bstrVal = s;
        return S_OK;
    }
    Number n;
    HRESULT hr = ReadNumber(source, &n);
    if (FAILED(hr)) return hr;
    switch (vt) {
        case VT_I1: {
            // Goes through signed char because cVal is a plain char, whose limits would be 0 to
            // 255 where char is unsigned.
            signed char c = 0;
            hr = ToSigned(n, &c);
            result->cVal = static_cast<char>(c);
            break;
        }
        case VT_I2:
            hr = ToSigned(n, &result->iVal);
            break;
        case VT_I4:
            hr = ToSigned(n, &result->lVal);
            break;
        case VT_INT:
            hr = ToSigned(n, &result->intVal);
            break;
        case VT_I8:
            hr = ToSigned(n, &result->llVal);
            break;
        case VT_UI1:
            hr = ToUnsigned(n, &result->bVal);
            break;
        case VT_UI2:
            hr = ToUnsigned(n, &result->uiVal);
            break;
        case VT_UI4:
            hr = ToUnsigned(n, &result->ulVal);
            break;
        case VT_UINT:
            hr = ToUnsigned(n, &result->uintVal);
            break;
        case VT_UI8:
            hr = ToUnsigned(n, &result->ullVal);
            break;
        case VT_BOOL:
            result->boolVal = IsNonZero(n) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_R4: {
            const double d = ToReal(n);
            // Checked before narrowing, because casting a double beyond the float range is
            // undefined. An infinite value is refused here as well.
            if (std::fabs(d) > FLT_MAX) return DISP_E_OVERFLOW;
            result->fltVal = static_cast<float>(d);
            break;
        }
        case VT_R8:
        case VT_DATE:
            result->dblVal = ToReal(n);
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    // The value field may already have been written, but vt is still VT_EMPTY and the numeric
    // members own nothing.
    if (FAILED(hr)) return hr;
    result->vt = vt;
    return S_OK;
}

}  // namespace

// Overwrites without releasing, so it is meant for raw memory or for a variant whose contents have
// already been freed or handed on.
void VariantInit(VARIANT* v) {
    if (v == nullptr) return;
    std::memset(static_cast<void*>(v), 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

// On failure the variant is left exactly as it was, so a caller that gets an error still holds the
// old value.
HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) return E_INVALIDARG;
    // A string, the commonest value a client reads and clears, is freed without the type checks.
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
        VariantInit(v);
        return S_OK;
    }
    if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
    // What a by-reference variant points to belongs to someone else; only the pointer is
    // forgotten.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            if (v->parray != nullptr) {
                const HRESULT hr = SafeArrayDestroy(v->parray);
                // A locked array refuses to be destroyed, so the variant keeps it and can be
                // cleared again once it is unlocked.
                if (FAILED(hr)) return hr;
            }
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) {
            if (v->punkVal != nullptr) v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* target, VARIANTARG* source) {
    if (target == nullptr || source == nullptr) return E_INVALIDARG;
    // Without this, clearing the target would free the very value about to be copied.
    if (target == source) return S_OK;
    // Checked before the target is cleared, so a source of unknown type does not cost the target
    // its old value. Later failures, such as running out of memory, leave the target VT_EMPTY.
    if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(target);
    if (FAILED(hr)) return hr;
    VARIANT copy;
    // Starts from a bitwise copy and then replaces what must not be shared. Scalars and
    // by-reference pointers are complete as they are; strings and arrays are duplicated, and an
    // interface pointer needs only one more reference.
    std::memcpy(static_cast<void*>(&copy), source, sizeof(VARIANT));
    if (!(source->vt & VT_BYREF)) {
        if (source->vt & VT_ARRAY) {
            copy.parray = nullptr;
            if (source->parray != nullptr) {
                hr = SafeArrayCopy(source->parray, &copy.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (source->vt == VT_BSTR) {
            copy.bstrVal = nullptr;
            if (source->bstrVal != nullptr) {
                copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
                if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
            }
        } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal != nullptr) {
            source->punkVal->AddRef();
        }
    }
    std::memcpy(static_cast<void*>(target), &copy, sizeof(VARIANT));
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* target, VARIANTARG* source, USHORT /*flags*/, VARTYPE vt) {
    if (target == nullptr || source == nullptr) return E_INVALIDARG;
    if (!IsValidVariantType(source->vt) || !IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
    VARIANT result;
    HRESULT hr = S_OK;
    // An identical type is a plain copy, which is the one way that arrays and by-reference
    // variants get through.
    if (source->vt == vt) {
        VariantInit(&result);
        hr = VariantCopy(&result, source);
    } else if ((source->vt & (VT_ARRAY | VT_BYREF)) || (vt & (VT_ARRAY | VT_BYREF))) {
        return DISP_E_TYPEMISMATCH;
    } else {
        hr = Convert(source, vt, &result);
    }
    if (FAILED(hr)) {
        // Both paths that lead here initialised `result` first, so clearing it is valid whichever
        // of them failed.
        VariantClear(&result);
        return hr;
    }
    // The source may be the target: the result is complete before the target is cleared.
    hr = VariantClear(target);
    // Happens when the target holds a locked array; the finished result is dropped and the target
    // keeps its value.
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // A bitwise move: the target takes over whatever `result` owns, so `result` must not be
    // cleared afterwards.
    std::memcpy(static_cast<void*>(target), &result, sizeof(VARIANT));
    return S_OK;
}

// Returns null for every failure, whether bad arguments, a size overflow or lack of memory. New
// cells are all zero, which is a valid empty value for each element type. An array with no
// elements is legal and keeps a null pvData.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    const ULONG element_size = ElementSize(vt);
    // cDims has 16 bits, so a larger dimension count would be cut off.
    if (element_size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
    SAFEARRAY* a = AllocateDescriptor(dims);
    if (a == nullptr) return nullptr;
    a->cDims = static_cast<std::uint16_t>(dims);
    a->fFeatures = FeaturesOf(vt);
    a->cbElements = element_size;
    SetElementType(a, vt);
    // The caller gives the leftmost dimension first; it is stored last.
    for (UINT d = 0; d < dims; ++d) Bounds(a)[dims - 1 - d] = bounds[d];
    std::size_t count = 0;
    // Two overflows are possible, in the number of elements and in the number of bytes; both are
    // ruled out before the allocation.
    if (!ElementCount(a, &count) || count > std::numeric_limits<std::size_t>::max() / element_size) {
        FreeDescriptor(a);
        return nullptr;
    }
    if (count > 0) {
        a->pvData = std::calloc(count, element_size);
        if (a->pvData == nullptr) {
            FreeDescriptor(a);
            return nullptr;
        }
    }
    return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lower_bound, ULONG count) {
    // The bound lists the count before the lower bound, the reverse of the parameter order.
    SAFEARRAYBOUND bound{count, lower_bound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr) return S_OK;
    // Someone still uses the pointer from SafeArrayAccessData, so nothing is freed yet.
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    // The order matters: the elements live in pvData, and their type and count are read from the
    // descriptor, which therefore goes last.
    FreeElements(array);
    std::free(array->pvData);
    FreeDescriptor(array);
    return S_OK;
}

// Makes an independent array with the same bounds and its own copy of every element. A null source
// yields a null copy and success.
HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    if (source == nullptr) return S_OK;
    SAFEARRAY* a = AllocateDescriptor(source->cDims);
    if (a == nullptr) return E_OUTOFMEMORY;
    std::memcpy(static_cast<void*>(a), source,
                sizeof(SAFEARRAY) + (source->cDims > 1 ? source->cDims - 1 : 0) * sizeof(SAFEARRAYBOUND));
    // The copy above starts at the descriptor, so the type word in front of it has to be carried
    // over separately.
    SetElementType(a, ElementType(source));
    // Locks belong to the source's users. An inherited count would make SafeArrayDestroy refuse
    // the copy, even in the error path below.
    a->cLocks = 0;
    a->pvData = nullptr;
    std::size_t count = 0;
    if (!ElementCount(source, &count)) {
        FreeDescriptor(a);
        return E_OUTOFMEMORY;
    }
    if (count > 0 && source->pvData != nullptr) {
        // Must be zeroed: if an element fails to copy, SafeArrayDestroy walks all the cells,
        // including those not yet filled.
        a->pvData = std::calloc(count, source->cbElements);
        if (a->pvData == nullptr) {
            FreeDescriptor(a);
            return E_OUTOFMEMORY;
        }
        const char* from = static_cast<const char*>(source->pvData);
        char* to = static_cast<char*>(a->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            const HRESULT hr = CopyElement(ElementType(source), from + i * source->cbElements,
                                           to + i * source->cbElements, source->cbElements);
            if (FAILED(hr)) {
                SafeArrayDestroy(a);
                return hr;
            }
        }
    }
    *copy = a;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->cDims;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (array == nullptr || vt == nullptr) return E_INVALIDARG;
    *vt = ElementType(array);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr) return E_INVALIDARG;
    // Dimensions are numbered from 1 at the leftmost, but stored in reverse. In an array of 2
    // dimensions, dimension 1 is found at index 1 and dimension 2 at index 0.
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    *bound = Bounds(array)[array->cDims - dim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
    if (array == nullptr || bound == nullptr) return E_INVALIDARG;
    if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive: 3 elements from 1 end at 3. An empty dimension gives one less
    // than its lower bound, for example -1 for a lower bound of 0, so a loop from lower to upper
    // runs zero times.
    const SAFEARRAYBOUND& b = Bounds(array)[array->cDims - dim];
    *bound = static_cast<LONG>(static_cast<long long>(b.lLbound) + static_cast<long long>(b.cElements) - 1);
    return S_OK;
}

// Stores a copy of the element and releases what the cell held. For strings and interfaces
// `element` is the pointer itself and may be null; for other types it points to the value and must
// not be null.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
    if (array == nullptr || indices == nullptr) return E_INVALIDARG;
    std::size_t offset = 0;
    if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
    char* cell = static_cast<char*>(array->pvData) + offset * array->cbElements;
    switch (ElementType(array)) {
        case VT_BSTR: {
            // The element is the BSTR itself.
            const wchar_t* s = static_cast<const wchar_t*>(element);
            BSTR copy = nullptr;
            if (s != nullptr) {
                // Copied before the old string is freed, so running out of memory leaves the cell
                // intact, and a cell's own string can be stored back into it.
                copy = SysAllocStringLen(s, SysStringLen(const_cast<BSTR>(s)));
                if (copy == nullptr) return E_OUTOFMEMORY;
            }
            BSTR* slot = reinterpret_cast<BSTR*>(cell);
            SysFreeString(*slot);
            *slot = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            // The element is the interface pointer itself.
            IUnknown* p = static_cast<IUnknown*>(const_cast<void*>(element));
            // Taken before the old reference is released; otherwise storing the same pointer again
            // could destroy the object in between.
            if (p != nullptr) p->AddRef();
            IUnknown** slot = reinterpret_cast<IUnknown**>(cell);
            if (*slot != nullptr) (*slot)->Release();
            *slot = p;
            return S_OK;
        }
        case VT_VARIANT:
            if (element == nullptr) return E_INVALIDARG;
            // VariantCopy clears the cell's old value itself.
            return VariantCopy(reinterpret_cast<VARIANT*>(cell), static_cast<VARIANT*>(element));
        default:
            if (element == nullptr) return E_INVALIDARG;
            std::memcpy(cell, element, array->cbElements);
            return S_OK;
    }
}

// The caller owns what it receives: a new string to free, a new interface reference to release or
// a variant to clear.
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
    if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
    std::size_t offset = 0;
    if (!ElementOffset(array, indices, &offset)) return DISP_E_BADINDEX;
    const char* cell = static_cast<const char*>(array->pvData) + offset * array->cbElements;
    if (ElementType(array) == VT_VARIANT) {
        // The caller's variant is taken as uninitialised, as Windows does.
        VariantInit(static_cast<VARIANT*>(element));
        return VariantCopy(static_cast<VARIANT*>(element),
                           reinterpret_cast<VARIANT*>(const_cast<char*>(cell)));
    }
    return CopyElement(ElementType(array), cell, element, array->cbElements);
}

// Locks the array until a matching SafeArrayUnaccessData, and SafeArrayDestroy fails in the
// meantime. Calls may nest, since this is a count. For an array without elements the pointer
// handed out is null.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (array == nullptr || data == nullptr) return E_INVALIDARG;
    ++array->cLocks;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (array == nullptr) return E_INVALIDARG;
    // The count is unsigned, so going below 0 would wrap to a huge value and leave the array
    // locked.
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}
