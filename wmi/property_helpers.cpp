#include "wmi/property_helpers.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>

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

// Where each entry of a string table block lies: 16 entries, each a 16-bit little-endian length
// followed by that many UTF-16 units. An entry that is empty, or that the block cuts short (and
// every entry after it), has length 0 and counts as missing.
struct BlockIndex {
    static constexpr unsigned kEntries = 16;
    std::uint32_t offset[kEntries];
    std::uint16_t length[kEntries];
};

BlockIndex IndexBlock(const std::uint8_t* block, std::size_t size) {
    BlockIndex index{};
    std::size_t offset = 0;
    for (unsigned i = 0; i < BlockIndex::kEntries; ++i) {
        if (size - offset < 2) break;
        const std::size_t length =
            static_cast<std::size_t>(block[offset]) | (static_cast<std::size_t>(block[offset + 1]) << 8);
        offset += 2;
        if (length * 2 > size - offset) break;
        index.offset[i] = static_cast<std::uint32_t>(offset);
        index.length[i] = static_cast<std::uint16_t>(length);
        offset += length * 2;
    }
    return index;
}

// Copies `length` UTF-16LE units to the output, which offers Prepare(count) (room for count
// characters), Finish(count) and Assign(text).
template <typename Output>
void CopyUnits(const std::uint8_t* units, std::size_t length, Output* text) {
    wchar_t* out = text->Prepare(length);
    for (std::size_t k = 0; k < length; ++k) {
        const unsigned unit =
            static_cast<unsigned>(units[2 * k]) | (static_cast<unsigned>(units[2 * k + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Surrogates pair up (or stand alone) as the text conversion decides.
            text->Assign(zr::platform::Utf16leToWide(units, length * 2));
            return;
        }
        out[k] = static_cast<wchar_t>(unit);
    }
    text->Finish(length);
}

// A std::wstring as the output of CopyUnits.
struct StringOutput {
    std::wstring* text;
    wchar_t* Prepare(std::size_t count) {
        text->resize(count);
        return text->data();
    }
    void Finish(std::size_t) {}
    void Assign(std::wstring_view value) { text->assign(value); }
};

// One block of a module's string table in one language, as FindResourceExW gives it.
struct FoundBlock {
    const std::uint8_t* data = nullptr;  // null: the module has no such block
    BlockIndex index{};
};

FoundBlock FindBlock(HMODULE module, WORD block, LANGID language) {
    FoundBlock found;
    HRSRC resource = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block), language);
    if (resource == nullptr) return found;
    const void* data = LockResource(LoadResource(module, resource));
    if (data == nullptr) return found;
    found.data = static_cast<const std::uint8_t*>(data);
    found.index = IndexBlock(found.data, SizeofResource(module, resource));
    return found;
}

// A block with its entries already widened, each as CopyUnits would write it.
struct DecodedBlock {
    std::wstring texts;  // the entries one after another
    std::uint32_t start[BlockIndex::kEntries] = {};
    std::uint32_t length[BlockIndex::kEntries] = {};  // 0: missing

    void Decode(const FoundBlock& found) {
        if (found.data == nullptr) return;
        for (unsigned i = 0; i < BlockIndex::kEntries; ++i) {
            if (found.index.length[i] == 0) continue;
            std::wstring text;
            StringOutput output{&text};
            CopyUnits(found.data + found.index.offset[i], found.index.length[i], &output);
            start[i] = static_cast<std::uint32_t>(texts.size());
            length[i] = static_cast<std::uint32_t>(text.size());
            texts += text;
        }
    }
};

// The blocks of the provider's own string table, each found and decoded once: the table is
// compiled into the module, so it cannot change while this code runs, and every record of a
// rebuild shows a text of it. Readers take no lock; a block is published whole by its key.
class OwnStringBlocks {
  public:
    // The block (without entries when the module has none such), or null when every slot is taken
    // (the caller then looks it up itself).
    const DecodedBlock* Find(HMODULE module, WORD block, LANGID language) {
        const std::uint32_t key = (static_cast<std::uint32_t>(language) << 16) | block;
        for (Slot& slot : slots_) {
            const std::uint32_t held = slot.key.load(std::memory_order_acquire);
            if (held == key) return &slot.block;
            if (held == 0) break;
        }
        std::lock_guard lock(adding_);
        for (Slot& slot : slots_) {
            const std::uint32_t held = slot.key.load(std::memory_order_relaxed);
            if (held == key) return &slot.block;
            if (held != 0) continue;
            slot.block.Decode(FindBlock(module, block, language));
            slot.key.store(key, std::memory_order_release);
            return &slot.block;
        }
        return nullptr;
    }

  private:
    struct Slot {
        std::atomic<std::uint32_t> key{0};  // language << 16 | block number (never 0); 0: free
        DecodedBlock block;
    };
    Slot slots_[32];
    std::mutex adding_;
};

const DecodedBlock* OwnBlock(HMODULE module, WORD block, LANGID language) {
    static OwnStringBlocks blocks;
    return blocks.Find(module, block, language);
}

// The text of entry `id` in the given language, written to the output; false when missing.
template <typename Output>
bool FindString(HMODULE module, bool own_module, unsigned id, LANGID language, Output* text) {
    // The block number is a WORD; 0 names no resource at all.
    const auto block = static_cast<WORD>(id / 16 + 1);
    const unsigned position = id % 16;
    if (block == 0) return false;
    if (own_module) {
        if (const DecodedBlock* decoded = OwnBlock(module, block, language)) {
            if (decoded->length[position] == 0) return false;
            text->Assign(std::wstring_view(decoded->texts)
                             .substr(decoded->start[position], decoded->length[position]));
            return true;
        }
    }
    const FoundBlock found = FindBlock(module, block, language);
    if (found.data == nullptr || found.index.length[position] == 0) return false;
    CopyUnits(found.data + found.index.offset[position], found.index.length[position], text);
    return true;
}

// The module handle and the thread locale of the first call, kept for the life of the process.
struct KeptModule {
    HMODULE module;
    LCID locale;
    bool own;  // the provider's own module, whose string table is fixed
};

const KeptModule& Kept(const wchar_t* module_file_name) {
    static const KeptModule kept = [&] {
        const bool own = zr::platform::EqualsIgnoreCase(module_file_name, kModuleFileName);
        return KeptModule{own ? OwnModule() : GetModuleHandleW(module_file_name), GetThreadLocale(), own};
    }();
    return kept;
}

template <typename Output>
void LoadResourceStringInto(const wchar_t* module_file_name, unsigned id, Output* text) {
    const KeptModule& kept = Kept(module_file_name);
    if (kept.module != nullptr) {
        if (FindString(kept.module, kept.own, id, LANGIDFROMLCID(kept.locale), text)) return;
        if (FindString(kept.module, kept.own, id, kFallbackLanguage, text)) return;
    }
    text->Assign(kStringNotFound);
}

}  // namespace

HRESULT PutStringProperty(IWbemClassObject* object, const wchar_t* name, std::wstring_view value) {
    return PutOwnedStringProperty(object, name,
                                  SysAllocStringLen(value.data(), static_cast<UINT>(value.size())));
}

HRESULT PutOwnedStringProperty(IWbemClassObject* object, const wchar_t* name, BSTR value) {
    if (value == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value;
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
    // A fresh holder, as every path's server name comes in, needs no clearing.
    if ((*holder)->vt != VT_EMPTY) holder->Clear();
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

void LoadResourceString(const wchar_t* module_file_name, unsigned id, ResourceText* text) {
    LoadResourceStringInto(module_file_name, id, text);
}

std::wstring LoadResourceString(const wchar_t* module_file_name, unsigned id) {
    std::wstring text;
    StringOutput output{&text};
    LoadResourceStringInto(module_file_name, id, &output);
    return text;
}

}  // namespace zr::wmi
