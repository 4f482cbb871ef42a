/*
 * Holds typed CIM values and converts them between automation variants, an internal scalar form
 * and MOF text. Incoming variants go through CimValueFromVariant, where ConvertScalar checks type
 * and range and StoreInt picks the scalar alternative; CimValueToVariant goes the other way, using
 * AutomationType to choose the cell type. CimArray sits under both: it keeps its elements as plain
 * bytes while each one is an unsigned value below 256, and widens to full scalars on the first
 * element that is not. Signed types and char16 are held as int64 and the other integer types as
 * uint64, a pairing that equality, byte packing and the output paths depend on.
 */
#include "host/repository/cim_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <limits>

#include "host/paths/object_path.h"

namespace zr::host {

namespace {

// One row of the table that CimTypeFromName and CimTypeName scan in opposite directions, so a type
// added here is known to both.
struct TypeName {
    CIMTYPE type;
    const wchar_t* name;
};
constexpr TypeName kTypeNames[] = {
    {CIM_SINT8, L"sint8"},       {CIM_UINT8, L"uint8"},   {CIM_SINT16, L"sint16"},   {CIM_UINT16, L"uint16"},
    {CIM_SINT32, L"sint32"},     {CIM_UINT32, L"uint32"}, {CIM_SINT64, L"sint64"},   {CIM_UINT64, L"uint64"},
    {CIM_REAL32, L"real32"},     {CIM_REAL64, L"real64"}, {CIM_BOOLEAN, L"boolean"}, {CIM_STRING, L"string"},
    {CIM_DATETIME, L"datetime"}, {CIM_REFERENCE, L"ref"}, {CIM_CHAR16, L"char16"},   {CIM_OBJECT, L"object"},
};

// The range a declared integer type holds, as [min, max] over int64 plus an unsigned maximum for
// uint64 (which int64 cannot hold).
struct IntRange {
    // Consulted for negative values, while max alone decides for zero and above; Fits does this
    // split.
    std::int64_t min;
    std::uint64_t max;
};
// The fallback covers uint64 and also any type not listed, so callers have to establish that the
// type is an integer first, as ConvertScalar does.
IntRange RangeOf(CIMTYPE t) {
    switch (t) {
        case CIM_SINT8:
            return {-128, 127};
        case CIM_UINT8:
            return {0, 255};
        case CIM_SINT16:
            return {-32768, 32767};
        case CIM_UINT16:
            return {0, 65535};
        // char16 also takes the signed form of its 16 bits (VT_I2 is how it travels).
        case CIM_CHAR16:
            return {-32768, 65535};
        case CIM_SINT32:
            return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
        case CIM_UINT32:
            return {0, std::numeric_limits<std::uint32_t>::max()};
        case CIM_SINT64:
            return {std::numeric_limits<std::int64_t>::min(),
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())};
        default:
            return {0, std::numeric_limits<std::uint64_t>::max()};  // CIM_UINT64
    }
}

// An integer read from a variant: either a signed value or (for values above int64) unsigned.
struct WideInt {
    // When set, magnitude is the absolute value. Zero is kept non-negative, so "-0" and "0" give
    // the same result.
    bool negative = false;
    std::uint64_t magnitude = 0;  // the value itself when !negative
};

bool FromSigned(std::int64_t v, WideInt* out) {
    out->negative = v < 0;
    // Negating the smallest int64 directly would overflow, so one is added before the negation and
    // put back afterwards as unsigned. For -128: -(-127) is 127, plus 1 is 128.
    out->magnitude = v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    return true;
}

// Decimal text, optionally signed; nothing else (no blanks, no hex, no separators).
bool ParseDecimal(std::wstring_view text, WideInt* out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Rejects empty text and a sign with no digits after it.
    if (i == text.size()) return false;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        // Tests for overflow before multiplying. With v at 1844674407370955161, a digit of 5
        // passes and gives 18446744073709551615, the uint64 maximum, while a digit of 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        v = v * 10 + digit;
    }
    out->negative = negative && v != 0;
    out->magnitude = v;
    return true;
}

// Compares magnitudes on the side of zero the value lies on. For sint8, -128 has magnitude 128 and
// passes, -129 fails; for an unsigned type the negative limit is 0, so -1 fails.
bool Fits(const WideInt& v, CIMTYPE t) {
    const IntRange r = RangeOf(t);
    if (v.negative) {
        const std::uint64_t min_magnitude = r.min < 0 ? static_cast<std::uint64_t>(-(r.min + 1)) + 1 : 0;
        return v.magnitude <= min_magnitude;
    }
    return v.magnitude <= r.max;
}

// Expects a value that already passed Fits, since the casts here do no checking of their own. The
// alternative chosen, int64 or uint64, is part of the result: variants holding different
// alternatives compare unequal even for the same number.
CimScalar StoreInt(const WideInt& v, CIMTYPE t) {
    if (t == CIM_CHAR16) {
        // One 16-bit unit, kept unsigned.
        const std::int64_t s =
            v.negative ? -static_cast<std::int64_t>(v.magnitude) : static_cast<std::int64_t>(v.magnitude);
        // Going through uint16 folds the signed and unsigned spellings of a unit together: -1 and
        // 65535 are both stored as 65535.
        return static_cast<std::int64_t>(static_cast<std::uint16_t>(s));
    }
    if (IsSignedType(t)) {
        if (v.negative)
            return v.magnitude == 0 ? std::int64_t{0} : -static_cast<std::int64_t>(v.magnitude - 1) - 1;
        return static_cast<std::int64_t>(v.magnitude);
    }
    return v.magnitude;
}

// Reads an integer out of an automation scalar of an integer VT; false for other VTs.
bool VariantInteger(VARTYPE vt, const VARIANT& v, WideInt* out) {
    switch (vt) {
        case VT_I1:
            // The explicit signed cast matters because plain char may be unsigned, depending on
            // compiler settings.
            return FromSigned(static_cast<signed char>(v.cVal), out);
        case VT_UI1:
            return FromSigned(v.bVal, out);
        case VT_I2:
            return FromSigned(v.iVal, out);
        case VT_UI2:
            return FromSigned(v.uiVal, out);
        case VT_I4:
            return FromSigned(v.lVal, out);
        case VT_INT:
            return FromSigned(v.intVal, out);
        case VT_UI4:
            return FromSigned(v.ulVal, out);
        case VT_UINT:
            return FromSigned(v.uintVal, out);
        case VT_I8:
            return FromSigned(v.llVal, out);
        case VT_UI8:
            // VT_UI8 bypasses FromSigned because values above the int64 maximum would turn
            // negative there.
            out->negative = false;
            out->magnitude = v.ullVal;
            return true;
        default:
            return false;
    }
}

bool Is64Bit(CIMTYPE t) {
    return t == CIM_SINT64 || t == CIM_UINT64;
}

// Converts one automation scalar (type vt, storage v) to the declared element type.
bool ConvertScalar(VARTYPE vt, const VARIANT& v, CIMTYPE t, CimScalar* out) {
    // Integers accept integer variants of whatever width, with the range check deciding. Booleans
    // and floating-point variants are refused, not coerced.
    if (IsIntegerType(t)) {
        WideInt w;
        // The empty branch is deliberate: the call in the condition has already filled w, and
        // control goes on to the range check.
        if (VariantInteger(vt, v, &w)) {
        } else if (vt == VT_BSTR && Is64Bit(t)) {
            // The length comes from the BSTR itself, so embedded null characters are kept and then
            // rejected as non-digits. A null BSTR has length 0 and is treated as empty text, which
            // ParseDecimal refuses.
            const std::wstring_view text(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
            if (!ParseDecimal(text, &w)) return false;
        } else {
            return false;
        }
        if (!Fits(w, t)) return false;
        *out = StoreInt(w, t);
        return true;
    }
    switch (t) {
        case CIM_REAL32:
        case CIM_REAL64: {
            double d = 0;
            WideInt w;
            if (vt == VT_R4) {
                d = v.fltVal;
            } else if (vt == VT_R8) {
                d = v.dblVal;
            } else if (VariantInteger(vt, v, &w)) {
                // Integers beyond 2^53 may be rounded here, as a double has 53 bits of precision.
                d = w.negative ? -static_cast<double>(w.magnitude) : static_cast<double>(w.magnitude);
            } else {
                return false;
            }
            // Has to run before the cast to float, whose result is undefined for finite values out
            // of range. A real32 of 1e39 is refused, while infinities and NaN pass through.
            if (t == CIM_REAL32 && std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                return false;
            *out = t == CIM_REAL32 ? static_cast<double>(static_cast<float>(d)) : d;
            return true;
        }
        case CIM_BOOLEAN:
            if (vt != VT_BOOL) return false;
            *out = v.boolVal != VARIANT_FALSE;
            return true;
        case CIM_STRING:
        case CIM_DATETIME:
        case CIM_REFERENCE: {
            if (vt != VT_BSTR) return false;
            std::wstring text(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
            // Only datetime text is checked for its form; string and reference text is stored as
            // it comes.
            if (t == CIM_DATETIME && !IsCimDatetimeText(text)) return false;
            *out = std::move(text);
            return true;
        }
        default:
            return false;
    }
}

// The automation type of one element of a declared type.
VARTYPE AutomationType(CIMTYPE t) {
    switch (t) {
        case CIM_UINT8:
            return VT_UI1;
        case CIM_SINT8:
        case CIM_SINT16:
        case CIM_CHAR16:
            return VT_I2;
        // A uint16 is given 32 bits so that 65535 stays positive. A uint32 shares the same cell
        // and keeps its bits, so 4294967295 leaves as -1.
        case CIM_UINT16:
        case CIM_SINT32:
        case CIM_UINT32:
            return VT_I4;
        case CIM_REAL32:
            return VT_R4;
        case CIM_REAL64:
            return VT_R8;
        case CIM_BOOLEAN:
            return VT_BOOL;
        // 64-bit integers leave as decimal text, the form ConvertScalar reads back through
        // ParseDecimal.
        default:
            return VT_BSTR;  // 64-bit integers, string, datetime, reference
    }
}

// Reduces a scalar to int64 for callers that then narrow it to their cell width. A uint64 above
// the int64 maximum wraps, which leaves the low bits the callers keep unchanged; text gives 0.
std::int64_t SignedOf(const CimScalar& s) {
    if (const auto* i = std::get_if<std::int64_t>(&s)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&s)) return static_cast<std::int64_t>(*u);
    if (const auto* b = std::get_if<bool>(&s)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&s)) return static_cast<std::int64_t>(*d);
    return 0;
}

// Fills one automation scalar (vt) from a stored scalar; BSTRs are newly allocated.
bool ScalarToVariant(const CimScalar& s, CIMTYPE t, VARIANT* out) {
    VariantInit(out);
    const VARTYPE vt = AutomationType(t);
    switch (vt) {
        case VT_UI1:
            out->bVal = static_cast<BYTE>(SignedOf(s));
            break;
        case VT_I2:
            out->iVal = static_cast<std::int16_t>(SignedOf(s));
            break;
        case VT_I4:
            out->lVal = static_cast<LONG>(SignedOf(s));
            break;
        case VT_R4:
            out->fltVal = std::holds_alternative<double>(s) ? static_cast<float>(std::get<double>(s)) : 0.0f;
            break;
        case VT_R8:
            out->dblVal = std::holds_alternative<double>(s) ? std::get<double>(s) : 0.0;
            break;
        case VT_BOOL:
            out->boolVal =
                std::holds_alternative<bool>(s) && std::get<bool>(s) ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default: {
            const std::wstring text = CimScalarToText(s);
            out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (out->bstrVal == nullptr) return false;
            break;
        }
    }
    // The type tag is set last, so a failed BSTR allocation leaves the variant as VT_EMPTY and
    // clearing it stays harmless.
    out->vt = vt;
    return true;
}

// Appends the text quoted and escaped; runs without an escape go in whole.
void AppendMofQuoted(std::wstring* out, std::wstring_view text) {
    *out += L'"';
    // Start of the text not yet written. For a"b the quote at index 1 flushes "a", appends the
    // escape and moves run to 2; the append after the loop then writes "b".
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t* escape = nullptr;
        switch (text[i]) {
            case L'"':
                escape = L"\\\"";
                break;
            case L'\\':
                escape = L"\\\\";
                break;
            case L'\n':
                escape = L"\\n";
                break;
            case L'\t':
                escape = L"\\t";
                break;
            case L'\r':
                escape = L"\\r";
                break;
            default:
                // Continues the for loop, not the switch, so an ordinary character extends the
                // current run without being flushed.
                continue;
        }
        out->append(text.substr(run, i - run)).append(escape);
        run = i + 1;
    }
    out->append(text.substr(run));
    *out += L'"';
}

void AppendScalarMofText(std::wstring* out, const CimScalar& s, CIMTYPE t) {
    if (IsTextType(t) && !Is64Bit(t)) {
        if (const auto* text = std::get_if<std::wstring>(&s)) {
            AppendMofQuoted(out, *text);
        } else {
            // A text type whose scalar is not a string is still written quoted, using its plain
            // text form.
            AppendMofQuoted(out, CimScalarToText(s));
        }
        return;
    }
    // Has to come before the generic number output, since char16 is stored as an int64 and would
    // otherwise appear as a number instead of a quoted character.
    if (t == CIM_CHAR16) {
        const wchar_t c = static_cast<wchar_t>(SignedOf(s) & 0xFFFF);
        *out += L'\'';
        if (c == L'\'' || c == L'\\') *out += L'\\';
        *out += c;
        *out += L'\'';
        return;
    }
    if (const auto* b = std::get_if<bool>(&s)) {
        out->append(*b ? L"TRUE" : L"FALSE");
        return;
    }
    // 64-bit integers are written as numbers.
    out->append(CimScalarToText(s));
}

// One byte element in the scalar form; fits when it is an unsigned integer below 256.
bool AsByte(const CimScalar& item, std::uint8_t* byte) {
    // A signed 5 is not accepted even though it would fit: reading it back from byte form would
    // yield a uint64 and change how it compares.
    const auto* u = std::get_if<std::uint64_t>(&item);
    if (u == nullptr || *u > 0xFF) return false;
    *byte = static_cast<std::uint8_t>(*u);
    return true;
}

// Writes the elements straight into the array's storage (one cell each, of the automation type
// vt); the text types are not written here.
void StoreElements(const CimArray& items, VARTYPE vt, void* data) {
    // The caller must supply room for this many cells of type vt; nothing here checks the size of
    // data.
    const std::size_t n = items.size();
    switch (vt) {
        case VT_UI1:
            if (const std::vector<std::uint8_t>* bytes = items.Bytes()) {
                // An empty vector may return a null data pointer, which memcpy must not be given
                // even for zero bytes.
                if (n != 0) std::memcpy(data, bytes->data(), n);
            } else {
                // Reached when the array is in its widened form; each element is then narrowed to
                // its low 8 bits.
                for (std::size_t i = 0; i < n; ++i)
                    static_cast<BYTE*>(data)[i] = static_cast<BYTE>(SignedOf(items[i]));
            }
            break;
        case VT_I2:
            for (std::size_t i = 0; i < n; ++i)
                static_cast<std::int16_t*>(data)[i] = static_cast<std::int16_t>(SignedOf(items[i]));
            break;
        case VT_I4:
            for (std::size_t i = 0; i < n; ++i)
                static_cast<LONG*>(data)[i] = static_cast<LONG>(SignedOf(items[i]));
            break;
        case VT_R4:
            for (std::size_t i = 0; i < n; ++i) {
                const auto* d = std::get_if<double>(&items[i]);
                static_cast<float*>(data)[i] = d != nullptr ? static_cast<float>(*d) : 0.0f;
            }
            break;
        case VT_R8:
            for (std::size_t i = 0; i < n; ++i) {
                const auto* d = std::get_if<double>(&items[i]);
                static_cast<double*>(data)[i] = d != nullptr ? *d : 0.0;
            }
            break;
        case VT_BOOL:
            for (std::size_t i = 0; i < n; ++i) {
                const auto* b = std::get_if<bool>(&items[i]);
                static_cast<VARIANT_BOOL*>(data)[i] = b != nullptr && *b ? VARIANT_TRUE : VARIANT_FALSE;
            }
            break;
        default:
            break;
    }
}

}  // namespace

// Exactly one of the two vectors is in use, selected by compact. While compact, each element
// stands for a uint64 from 0 to 255. The step to scalars is one way: nothing turns a widened
// storage back into bytes.
struct CimArray::Storage {
    bool compact = true;
    std::vector<std::uint8_t> bytes;  // while compact
    std::vector<CimScalar> scalars;   // otherwise

    // Turns the bytes into scalars, before an element of another kind is added.
    void Widen() {
        // Carries over the capacity reserved for the bytes, so a reserve made before the first
        // wide element still counts, and leaves room for at least the element about to be added.
        scalars.reserve(std::max(bytes.capacity(), bytes.size() + 1));
        for (std::uint8_t byte : bytes) scalars.emplace_back(std::uint64_t{byte});
        bytes = {};
        compact = false;
    }
};

namespace {

// Lets operator[] return a reference for a compact element, which has no CimScalar of its own. The
// table of 256 scalars is built once on first use, and references into it do not depend on the
// array they were read from.
const CimScalar& ByteScalar(std::uint8_t value) {
    static const std::vector<CimScalar> kBytes = [] {
        std::vector<CimScalar> all;
        all.reserve(256);
        for (unsigned i = 0; i < 256; ++i) all.emplace_back(std::uint64_t{i});
        return all;
    }();
    return kBytes[value];
}

// Returned by Bytes for an array without storage, so that a null result there means widened and
// not empty.
const std::vector<std::uint8_t> kNoBytes;

}  // namespace

CimArray::CimArray() noexcept = default;

CimArray::CimArray(std::initializer_list<CimScalar> items) {
    reserve(items.size());
    for (const CimScalar& item : items) push_back(item);
}

// Copies the elements, not the pointer, so the two arrays can change independently; an array
// without storage copies to one without storage.
CimArray::CimArray(const CimArray& other)
    : storage_(other.storage_ ? std::make_unique<Storage>(*other.storage_) : nullptr) {}

CimArray& CimArray::operator=(const CimArray& other) {
    // The copy is complete before the old storage is released, so if allocation throws, the array
    // keeps its former contents.
    if (this != &other) storage_ = other.storage_ ? std::make_unique<Storage>(*other.storage_) : nullptr;
    return *this;
}

CimArray& CimArray::operator=(std::initializer_list<CimScalar> items) {
    *this = CimArray(items);
    return *this;
}

// Defaulted here, after Storage is defined, because destroying the storage needs the complete
// type. A moved-from array has no storage and reads as empty.
CimArray::CimArray(CimArray&& other) noexcept = default;
CimArray& CimArray::operator=(CimArray&& other) noexcept = default;
CimArray::~CimArray() = default;

CimArray CimArray::FromBytes(std::vector<std::uint8_t> bytes) {
    CimArray array;
    // An empty input leaves the array without storage, the same state as a default-constructed
    // one.
    if (!bytes.empty()) array.Store().bytes = std::move(bytes);
    return array;
}

// Creates the storage on first need. The reading methods test storage_ themselves instead of
// calling this, so looking at an empty array allocates nothing.
CimArray::Storage& CimArray::Store() {
    if (!storage_) storage_ = std::make_unique<Storage>();
    return *storage_;
}

std::size_t CimArray::size() const {
    if (!storage_) return 0;
    return storage_->compact ? storage_->bytes.size() : storage_->scalars.size();
}

// Reserves in whichever form is current; Widen later passes the byte capacity on to the scalars.
void CimArray::reserve(std::size_t n) {
    if (n == 0) return;
    Storage& s = Store();
    if (s.compact) {
        s.bytes.reserve(n);
    } else {
        s.scalars.reserve(n);
    }
}

// Taking the item by value means an element of this same array can be added: the copy exists
// before Widen or a reallocation moves the original. Adding unsigned 200 and then 300 first stores
// one byte, then widens to two scalars.
void CimArray::push_back(CimScalar item) {
    Storage& s = Store();
    std::uint8_t byte = 0;
    if (s.compact && AsByte(item, &byte)) {
        s.bytes.push_back(byte);
        return;
    }
    if (s.compact) s.Widen();
    s.scalars.push_back(std::move(item));
}

// Requires at to be below size(); there is no check, and an array without storage must not be
// indexed. In widened form the reference may be invalidated by a later push_back.
const CimScalar& CimArray::operator[](std::size_t at) const {
    return storage_->compact ? ByteScalar(storage_->bytes[at]) : storage_->scalars[at];
}

// Null means the elements are in scalar form and must be read through operator[]. The pointer
// refers to the array's own storage, so it must not be used after the array is changed or
// destroyed.
const std::vector<std::uint8_t>* CimArray::Bytes() const {
    if (!storage_) return &kNoBytes;
    return storage_->compact ? &storage_->bytes : nullptr;
}

// Compares contents, not form: two byte arrays are compared directly, other pairs element by
// element. Since NaN is unequal to itself, an array containing one does not equal its own copy.
bool operator==(const CimArray& a, const CimArray& b) {
    const std::vector<std::uint8_t>* a_bytes = a.Bytes();
    const std::vector<std::uint8_t>* b_bytes = b.Bytes();
    if (a_bytes != nullptr && b_bytes != nullptr) return *a_bytes == *b_bytes;
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) return false;
    }
    return true;
}

// Relies on a new CimValue being null by default; the factories below clear that flag themselves.
CimValue CimValue::Null(CIMTYPE type) {
    CimValue v;
    v.type = type;
    return v;
}

CimValue CimValue::String(std::wstring text, CIMTYPE type) {
    CimValue v;
    v.type = type;
    v.null = false;
    v.scalar = std::move(text);
    return v;
}

// The type is not checked against the value. Callers should use this for the signed types and
// char16 and Unsigned for the rest, as StoreInt does, or equal numbers will compare as different.
CimValue CimValue::Signed(std::int64_t value, CIMTYPE type) {
    CimValue v;
    v.type = type;
    v.null = false;
    v.scalar = value;
    return v;
}

CimValue CimValue::Unsigned(std::uint64_t value, CIMTYPE type) {
    CimValue v;
    v.type = type;
    v.null = false;
    v.scalar = value;
    return v;
}

CimValue CimValue::Real(double value, CIMTYPE type) {
    CimValue v;
    v.type = type;
    v.null = false;
    v.scalar = value;
    return v;
}

CimValue CimValue::Boolean(bool value) {
    CimValue v;
    v.type = CIM_BOOLEAN;
    v.null = false;
    v.scalar = value;
    return v;
}

// Like the other As methods, returns false for null, for arrays and for a scalar of an unsuitable
// kind, leaving *out untouched.
bool CimValue::AsBool(bool* out) const {
    if (null || IsArray()) return false;
    const auto* b = std::get_if<bool>(&scalar);
    if (b == nullptr) return false;
    *out = *b;
    return true;
}

bool CimValue::AsInt64(std::int64_t* out) const {
    if (null || IsArray()) return false;
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) {
        *out = *i;
        return true;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) {
        // An unsigned value above the int64 maximum is refused instead of wrapping to a negative
        // one.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        *out = static_cast<std::int64_t>(*u);
        return true;
    }
    return false;
}

bool CimValue::AsUint64(std::uint64_t* out) const {
    if (null || IsArray()) return false;
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) {
        *out = *u;
        return true;
    }
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) {
        if (*i < 0) return false;
        *out = static_cast<std::uint64_t>(*i);
        return true;
    }
    return false;
}

// Accepts integers too, though values beyond 2^53 may lose their lowest digits.
bool CimValue::AsDouble(double* out) const {
    if (null || IsArray()) return false;
    if (const auto* d = std::get_if<double>(&scalar)) {
        *out = *d;
        return true;
    }
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) {
        *out = static_cast<double>(*i);
        return true;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) {
        *out = static_cast<double>(*u);
        return true;
    }
    return false;
}

bool CimValue::AsString(std::wstring* out) const {
    if (null || IsArray()) return false;
    const auto* s = std::get_if<std::wstring>(&scalar);
    if (s == nullptr) return false;
    *out = *s;
    return true;
}

// The type includes the array flag, so after the first test both values are arrays or both are
// scalars. Two nulls of the same type are equal whatever their leftover contents.
bool operator==(const CimValue& a, const CimValue& b) {
    if (a.type != b.type || a.null != b.null) return false;
    if (a.null) return true;
    return a.IsArray() ? a.array == b.array : a.scalar == b.scalar;
}

CIMTYPE CimTypeFromName(std::wstring_view name) {
    for (const TypeName& t : kTypeNames) {
        if (NamesEqual(name, t.name)) return t.type;
    }
    return CIM_ILLEGAL;
}

// Drops the array flag, so an array of uint8 is also named "uint8"; a caller that needs the
// distinction has to add it.
std::wstring CimTypeName(CIMTYPE type) {
    const CIMTYPE element = type & ~CIM_FLAG_ARRAY;
    for (const TypeName& t : kTypeNames) {
        if (t.type == element) return t.name;
    }
    return L"unknown";
}

// Expects an element type: with the array flag still set, no case matches and the answer is false.
// The same holds for IsSignedType and IsTextType.
bool IsIntegerType(CIMTYPE t) {
    switch (t) {
        case CIM_SINT8:
        case CIM_UINT8:
        case CIM_SINT16:
        case CIM_UINT16:
        case CIM_SINT32:
        case CIM_UINT32:
        case CIM_SINT64:
        case CIM_UINT64:
        case CIM_CHAR16:
            return true;
        default:
            return false;
    }
}

// char16 counts as signed because StoreInt keeps it in an int64, although the stored value runs
// from 0 to 65535.
bool IsSignedType(CIMTYPE t) {
    return t == CIM_SINT8 || t == CIM_SINT16 || t == CIM_SINT32 || t == CIM_SINT64 || t == CIM_CHAR16;
}

bool IsTextType(CIMTYPE t) {
    return t == CIM_STRING || t == CIM_DATETIME || t == CIM_REFERENCE;
}

bool IsCimDatetimeText(std::wstring_view text) {
    // The fixed length is what makes the indexing below valid: 14 places, a dot at 14, 6 places, a
    // separator at 21 and 3 more places. "20240131120000.000000+060" fits; the check covers form
    // alone, so a month of 99 passes too.
    if (text.size() != 25) return false;
    auto digit_or_star = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (!(text[i] == L'*' || (text[i] >= L'0' && text[i] <= L'9'))) return false;
        }
        return true;
    };
    if (!digit_or_star(0, 14) || text[14] != L'.' || !digit_or_star(15, 21) || !digit_or_star(22, 25))
        return false;
    // The colon form must end in plain zeros; the stars allowed in the other positions are refused
    // here.
    if (text[21] == L':') return text.substr(22) == L"000";  // an interval
    return text[21] == L'+' || text[21] == L'-';
}

// *out is written just before a successful return, so on failure the caller's old value remains.
HRESULT CimValueFromVariant(const VARIANT& value, CIMTYPE declared, CimValue* out) {
    if (out == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    const bool declared_array = (declared & CIM_FLAG_ARRAY) != 0;
    const CIMTYPE element = declared & ~CIM_FLAG_ARRAY;
    // Null is accepted for scalar and array types alike and keeps the declared type.
    if (value.vt == VT_NULL || value.vt == VT_EMPTY) {
        *out = CimValue::Null(declared);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    if ((value.vt & VT_BYREF) != 0) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    const bool is_array = (value.vt & VT_ARRAY) != 0;
    if (is_array != declared_array) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    CimValue result = CimValue::Null(declared);
    result.null = false;
    if (!is_array) {
        if (!ConvertScalar(value.vt, value, element, &result.scalar))
            return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        *out = std::move(result);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    SAFEARRAY* sa = value.parray;
    // An array variant without an array behind it is taken as null, which is distinct from an
    // empty array.
    if (sa == nullptr) {
        *out = CimValue::Null(declared);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    if (SafeArrayGetDim(sa) != 1) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    VARTYPE element_vt = VT_EMPTY;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetVartype(sa, &element_vt)) || FAILED(SafeArrayGetLBound(sa, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(sa, 1, &upper))) {
        return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
    }
    // The lower bound need not be zero: bounds 1 to 3 give 3 elements and 0 to -1 gives none. The
    // subtraction is done in 64 bits because the span of two LONGs may not fit in one.
    const std::size_t count =
        upper >= lower ? static_cast<std::size_t>(static_cast<std::int64_t>(upper) - lower + 1) : 0;
    // char16 is left out because IsSignedType includes it: its elements are stored as int64, while
    // bytes read back as uint64.
    if (element_vt == VT_UI1 && IsIntegerType(element) && !IsSignedType(element)) {
        // Every byte fits an unsigned type: the bytes are taken as they are, in one copy.
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, &data))) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        const auto* first = static_cast<const std::uint8_t*>(data);
        result.array = CimArray::FromBytes(std::vector<std::uint8_t>(first, first + count));
        (void)SafeArrayUnaccessData(sa);
        *out = std::move(result);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    result.array.reserve(count);
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT cell;
        VariantInit(&cell);
        HRESULT hr = S_OK;
        if (element_vt == VT_VARIANT) {
            hr = SafeArrayGetElement(sa, &i, &cell);
        } else {
            // The element lands in the union; BSTR elements come back as new copies.
            hr = SafeArrayGetElement(sa, &i, &cell.llVal);
            // Tagging the cell after success lets VariantClear release a copied BSTR below.
            if (SUCCEEDED(hr)) cell.vt = element_vt;
        }
        if (FAILED(hr)) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        CimScalar s;
        // Elements cannot be null on their own, so one empty cell rejects the whole array, as does
        // a nested array or a by-reference cell.
        const bool ok = cell.vt != VT_NULL && cell.vt != VT_EMPTY && (cell.vt & (VT_ARRAY | VT_BYREF)) == 0 &&
                        ConvertScalar(cell.vt, cell, element, &s);
        // Runs before the result is examined, so the cell is released on both paths; s already
        // holds its own copy of any text.
        VariantClear(&cell);
        if (!ok) return zr::com::WbemHr(WBEM_E_TYPE_MISMATCH);
        result.array.push_back(std::move(s));
    }
    *out = std::move(result);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT CimValueToVariant(const CimValue& value, VARIANT* out) {
    if (out == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    // Initializes without releasing, so the caller must pass a variant that owns nothing, and must
    // clear it once done with the result.
    VariantInit(out);
    if (value.null) {
        out->vt = VT_NULL;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    const CIMTYPE element = value.ElementType();
    if (!value.IsArray())
        return ScalarToVariant(value.scalar, element, out) ? zr::com::WbemHr(WBEM_S_NO_ERROR)
                                                           : zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    const VARTYPE vt = AutomationType(element);
    SAFEARRAY* sa = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(value.array.size()));
    if (sa == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    // BSTR cells need an allocation each and take the loop below. That includes sint64 and uint64
    // arrays, which travel as text.
    if (vt != VT_BSTR) {
        // Plain cells are written in place: a table of bytes is one copy.
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(sa, &data))) {
            SafeArrayDestroy(sa);
            return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        }
        StoreElements(value.array, vt, data);
        (void)SafeArrayUnaccessData(sa);
        // The variant takes ownership of the array only now that it is filled; the failure paths
        // destroy the array themselves and leave the variant empty.
        out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
        out->parray = sa;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    for (std::size_t i = 0; i < value.array.size(); ++i) {
        VARIANT cell;
        if (!ScalarToVariant(value.array[i], element, &cell)) {
            SafeArrayDestroy(sa);
            return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        }
        LONG index = static_cast<LONG>(i);
        // BSTR elements are copied in by SafeArrayPutElement, which takes the BSTR itself.
        void* element_ptr =
            vt == VT_BSTR ? static_cast<void*>(cell.bstrVal) : static_cast<void*>(&cell.llVal);
        const HRESULT hr = SafeArrayPutElement(sa, &index, element_ptr);
        // The array holds its own copy by now, so the cell's BSTR is released whether or not the
        // call succeeded.
        VariantClear(&cell);
        if (FAILED(hr)) {
            SafeArrayDestroy(sa);
            return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        }
    }
    out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    out->parray = sa;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

std::wstring CimValueToMofText(const CimValue& value) {
    std::wstring out;
    AppendMofText(&out, value);
    return out;
}

// Adds to what *out already holds. Array elements are separated by a comma and a blank, as in {1,
// 2}, and an empty array gives {}, unlike a null one, which gives NULL.
void AppendMofText(std::wstring* out, const CimValue& value) {
    if (value.null) {
        out->append(L"NULL");
        return;
    }
    const CIMTYPE element = value.ElementType();
    if (!value.IsArray()) {
        AppendScalarMofText(out, value.scalar, element);
        return;
    }
    *out += L'{';
    for (std::size_t i = 0; i < value.array.size(); ++i) {
        if (i > 0) out->append(L", ");
        AppendScalarMofText(out, value.array[i], element);
    }
    *out += L'}';
}

std::wstring CimScalarToText(const CimScalar& scalar) {
    if (const auto* s = std::get_if<std::wstring>(&scalar)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) return std::to_wstring(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) return std::to_wstring(*u);
    if (const auto* b = std::get_if<bool>(&scalar)) return *b ? L"TRUE" : L"FALSE";
    // Reached when no earlier alternative matched; std::get throws if the scalar does not hold a
    // double.
    const double d = std::get<double>(scalar);
    // NaN and the infinities are handled first because to_chars would spell them differently.
    if (std::isnan(d)) return L"NaN";
    if (std::isinf(d)) return d < 0 ? L"-Infinity" : L"Infinity";
    // The shortest text that reads back the same value.
    char buf[64];
    // to_chars adds no terminator, so the end comes from result.ptr. A real32 was widened to
    // double when stored, so 0.1 declared as real32 prints as 0.10000000149011612.
    const auto result = std::to_chars(buf, buf + sizeof(buf), d);
    return std::wstring(buf, result.ptr);
}

}  // namespace zr::host
