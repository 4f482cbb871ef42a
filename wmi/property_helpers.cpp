#include "wmi/property_helpers.h"

#include <cstring>
#include <cwchar>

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
HRESULT PutArray(IWbemClassObject* object, const wchar_t* name, VARTYPE vt, std::span<const T> values,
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

// Copies one string table entry out of a block: 16 entries, each a 16-bit little-endian length
// followed by that many UTF-16 units. False when the entry is missing, empty or cut short.
bool EntryOfBlock(const std::uint8_t* block, std::size_t size, unsigned position, ResourceText* text) {
    std::size_t offset = 0;
    for (unsigned i = 0;; ++i) {
        if (size - offset < 2) return false;
        const std::size_t length =
            static_cast<std::size_t>(block[offset]) | (static_cast<std::size_t>(block[offset + 1]) << 8);
        offset += 2;
        if (length * 2 > size - offset) return false;
        if (i == position) {
            if (length == 0) return false;
            const std::uint8_t* units = block + offset;
            wchar_t* out = text->Prepare(length);
            for (std::size_t k = 0; k < length; ++k) {
                const unsigned unit =
                    static_cast<unsigned>(units[2 * k]) | (static_cast<unsigned>(units[2 * k + 1]) << 8);
                if (unit >= 0xD800 && unit <= 0xDFFF) {
                    // Surrogates pair up (or stand alone) as the text conversion decides.
                    text->Assign(zr::platform::Utf16leToWide(units, length * 2));
                    return true;
                }
                out[k] = static_cast<wchar_t>(unit);
            }
            text->Finish(length);
            return true;
        }
        offset += length * 2;
    }
}

bool FindString(HMODULE module, unsigned id, LANGID language, ResourceText* text) {
    HRSRC resource =
        FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(static_cast<WORD>(id / 16 + 1)), language);
    if (resource == nullptr) return false;
    const void* data = LockResource(LoadResource(module, resource));
    if (data == nullptr) return false;
    const DWORD size = SizeofResource(module, resource);
    return EntryOfBlock(static_cast<const std::uint8_t*>(data), size, id % 16, text);
}

}  // namespace

HRESULT PutStringProperty(IWbemClassObject* object, const wchar_t* name, std::wstring_view value) {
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
                               std::span<const std::wstring_view> values) {
    return PutArray<std::wstring_view>(object, name, VT_BSTR, values,
                                       [](SAFEARRAY* a, LONG* i, std::wstring_view s) {
                                           zr::com::Bstr element(s);
                                           if (element.Get() == nullptr) return E_OUTOFMEMORY;
                                           return SafeArrayPutElement(a, i, element.Get());
                                       });
}

HRESULT PutUint16ArrayProperty(IWbemClassObject* object, const wchar_t* name,
                               std::span<const std::uint16_t> values) {
    return PutArray<std::uint16_t>(object, name, VT_I4, values,
                                   [](SAFEARRAY* a, LONG* i, std::uint16_t value) {
                                       LONG element = value;
                                       return SafeArrayPutElement(a, i, &element);
                                   });
}

HRESULT GetStringProperty(IWbemClassObject* object, const wchar_t* name, std::wstring* value) {
    zr::com::Variant v;
    std::wstring_view text;
    const HRESULT hr = GetStringPropertyView(object, name, &v, &text);
    if (FAILED(hr)) return hr;
    value->assign(text);
    return hr;
}

HRESULT GetStringPropertyView(IWbemClassObject* object, const wchar_t* name, zr::com::Variant* holder,
                              std::wstring_view* value) {
    holder->Clear();
    const HRESULT hr = object->Get(name, 0, holder->Ptr(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if ((*holder)->vt != VT_BSTR) return zr::com::WbemHr(WBEM_E_FAILED);
    const BSTR text = (*holder)->bstrVal;
    *value = text != nullptr ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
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

wchar_t* ResourceText::Prepare(std::size_t count) {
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

void ResourceText::Finish(std::size_t count) {
    size_ = count;
    data_[count] = L'\0';
}

void ResourceText::Assign(std::wstring_view text) {
    std::wmemcpy(Prepare(text.size()), text.data(), text.size());
    Finish(text.size());
}

void LoadResourceString(const wchar_t* module_file_name, unsigned id, ResourceText* text) {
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
        if (FindString(kept.module, id, LANGIDFROMLCID(kept.locale), text)) return;
        if (FindString(kept.module, id, kFallbackLanguage, text)) return;
    }
    text->Assign(kStringNotFound);
}

std::wstring LoadResourceString(const wchar_t* module_file_name, unsigned id) {
    ResourceText text;
    LoadResourceString(module_file_name, id, &text);
    return text.str();
}

}  // namespace zr::wmi
