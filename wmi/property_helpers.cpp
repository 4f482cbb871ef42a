#include "wmi/property_helpers.h"

#include <cstring>
#include <optional>
#include <span>

#include "platform/little_endian_reader.h"
#include "platform/locale.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace zr::wmi {
namespace {

constexpr wchar_t kStringNotFound[] = L"<String could not be found!>";
constexpr LANGID kFallbackLanguage = 1033;

HRESULT PutVariant(IWbemClassObject* object, const wchar_t* name, VARIANT* v) {
    const HRESULT hr = object->Put(name, 0, v, 0);
    VariantClear(v);
    return hr;
}

// A variant holding a new array of `vt` with `count` elements at lower bound 0, or null.
template <typename T, typename Store>
HRESULT PutArray(IWbemClassObject* object, const wchar_t* name, VARTYPE vt, const std::vector<T>& values,
                 Store store) {
    SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(values.size()));
    if (array == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    for (std::size_t i = 0; i < values.size(); ++i) {
        LONG index = static_cast<LONG>(i);
        const HRESULT hr = store(array, &index, values[i]);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
        }
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
    v.parray = array;
    return PutVariant(object, name, &v);
}

bool IsByteArrayElementType(VARTYPE vt) {
    return vt == VT_UI4 || vt == VT_I4 || vt == VT_UI2 || vt == VT_I2 || vt == VT_UI1 || vt == VT_I1;
}

// Reads one string table entry out of a block: 16 entries, each a 16-bit little-endian length
// followed by that many UTF-16 units. Empty when the entry is missing, empty or cut short.
std::optional<std::wstring> EntryOfBlock(std::span<const std::uint8_t> block, unsigned position) {
    std::size_t offset = 0;
    for (unsigned i = 0;; ++i) {
        const std::optional<std::uint16_t> length_field = zr::platform::LittleEndianReader(block).U16(offset);
        if (!length_field) return std::nullopt;
        const std::size_t length = *length_field;
        offset += 2;
        if (length * 2 > block.size() - offset) return std::nullopt;
        if (i == position) {
            if (length == 0) return std::nullopt;
            return zr::platform::Utf16leToWide(block.data() + offset, length * 2);
        }
        offset += length * 2;
    }
}

std::optional<std::wstring> FindString(HMODULE module, unsigned id, LANGID language) {
    HRSRC resource = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (resource == nullptr) return std::nullopt;
    const void* data = LockResource(LoadResource(module, resource));
    if (data == nullptr) return std::nullopt;
    const DWORD size = SizeofResource(module, resource);
    return EntryOfBlock(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), size), id % 16);
}

}  // namespace

HRESULT PutStringProperty(IWbemClassObject* object, const wchar_t* name, const std::wstring& value) {
    VARIANT v;
    VariantInit(&v);
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (v.bstrVal == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    v.vt = VT_BSTR;
    return PutVariant(object, name, &v);
}

HRESULT PutBoolProperty(IWbemClassObject* object, const wchar_t* name, bool value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return PutVariant(object, name, &v);
}

HRESULT PutUint16Property(IWbemClassObject* object, const wchar_t* name, std::uint16_t value) {
    return PutInt32Property(object, name, static_cast<std::int32_t>(value));
}

HRESULT PutInt32Property(IWbemClassObject* object, const wchar_t* name, std::int32_t value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return PutVariant(object, name, &v);
}

HRESULT PutUint64Property(IWbemClassObject* object, const wchar_t* name, std::uint64_t value) {
    std::wstring text = zr::platform::FormatW(L"%I64u", static_cast<unsigned long long>(value));
    if (text.size() > 63) text.resize(63);
    return PutStringProperty(object, name, text);
}

HRESULT PutStringArrayProperty(IWbemClassObject* object, const wchar_t* name,
                               const std::vector<std::wstring>& values) {
    return PutArray(object, name, VT_BSTR, values, [](SAFEARRAY* a, LONG* i, const std::wstring& s) {
        zr::com::Bstr element(s);
        if (element.Get() == nullptr) return E_OUTOFMEMORY;
        return SafeArrayPutElement(a, i, element.Get());
    });
}

HRESULT PutUint16ArrayProperty(IWbemClassObject* object, const wchar_t* name,
                               const std::vector<std::uint16_t>& values) {
    return PutArray(object, name, VT_I4, values, [](SAFEARRAY* a, LONG* i, std::uint16_t value) {
        LONG element = value;
        return SafeArrayPutElement(a, i, &element);
    });
}

HRESULT GetStringProperty(IWbemClassObject* object, const wchar_t* name, std::wstring* value) {
    zr::com::Variant v;
    const HRESULT hr = object->Get(name, 0, v.Ptr(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (v->vt != VT_BSTR) return zr::com::WbemHr(WBEM_E_FAILED);
    *value = v->bstrVal != nullptr ? std::wstring(v->bstrVal, SysStringLen(v->bstrVal)) : std::wstring();
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT GetBoolProperty(IWbemClassObject* object, const wchar_t* name, bool* value) {
    zr::com::Variant v;
    const HRESULT hr = object->Get(name, 0, v.Ptr(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (v->vt != VT_BOOL) return zr::com::WbemHr(WBEM_E_FAILED);
    *value = v->boolVal != 0;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT GetIntegerProperty(IWbemClassObject* object, const wchar_t* name, std::uint32_t* value) {
    zr::com::Variant v;
    const HRESULT hr = object->Get(name, 0, v.Ptr(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    switch (v->vt) {
        case VT_I2:
            *value = static_cast<std::uint32_t>(static_cast<std::int32_t>(v->iVal));
            break;
        case VT_I1:
            *value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(v->cVal)));
            break;
        case VT_UI1:
            *value = v->bVal;
            break;
        case VT_UI2:
            *value = v->uiVal;
            break;
        case VT_I4:
            *value = static_cast<std::uint32_t>(v->lVal);
            break;
        case VT_UI4:
            *value = v->ulVal;
            break;
        case VT_INT:
            *value = static_cast<std::uint32_t>(v->intVal);
            break;
        case VT_UINT:
            *value = v->uintVal;
            break;
        default:
            return zr::com::WbemHr(WBEM_E_FAILED);
    }
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

HRESULT GetByteArrayProperty(IWbemClassObject* object, const wchar_t* name, std::uint8_t* buffer,
                             std::uint32_t* count) {
    if (count == nullptr) return zr::com::WbemHr(WBEM_E_FAILED);
    zr::com::Variant v;
    if (FAILED(object->Get(name, 0, v.Ptr(), nullptr, nullptr))) return zr::com::WbemHr(WBEM_E_FAILED);
    if (!(v->vt & VT_ARRAY) || (v->vt & VT_BYREF) || !IsByteArrayElementType(v->vt & VT_TYPEMASK)) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    // The array itself must be the one-dimensional integer array the variant claims: elements
    // are read into an 8-byte cell with one index.
    SAFEARRAY* array = v->parray;
    VARTYPE element_type = VT_EMPTY;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &element_type)) ||
        !IsByteArrayElementType(element_type)) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    LONG lower = 0;
    LONG upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return zr::com::WbemHr(WBEM_E_FAILED);
    }
    const std::uint32_t capacity = buffer != nullptr ? *count : 0;
    std::uint32_t stored = 0;
    for (long long i = lower; i <= upper; ++i) {
        std::uint8_t cell[8] = {};
        LONG index = static_cast<LONG>(i);
        if (FAILED(SafeArrayGetElement(array, &index, cell))) return zr::com::WbemHr(WBEM_E_FAILED);
        if (stored < capacity) buffer[stored++] = cell[0];  // the element's low 8 bits
    }
    *count = stored;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

namespace {
HMODULE own_module = nullptr;
}  // namespace

HMODULE OwnModule() {
    return own_module != nullptr ? own_module : GetModuleHandleW(kModuleFileName);
}

void SetOwnModule(HMODULE module) {
    own_module = module;
}

std::wstring LoadResourceString(const wchar_t* module_file_name, unsigned id) {
    // Taken once, on the first call, and kept for the life of the process.
    struct Kept {
        HMODULE module;
        LCID locale;
    };
    static const Kept kept{zr::platform::EqualsIgnoreCase(module_file_name, kModuleFileName)
                               ? OwnModule()
                               : GetModuleHandleW(module_file_name),
                           GetThreadLocale()};
    if (kept.module != nullptr) {
        if (auto text = FindString(kept.module, id, LANGIDFROMLCID(kept.locale))) return *text;
        if (auto text = FindString(kept.module, id, kFallbackLanguage)) return *text;
    }
    return kStringNotFound;
}

}  // namespace zr::wmi
