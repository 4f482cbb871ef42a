/*
 * Implements a WMI path parser as a COM object over one mutex-guarded PathState. SetText parses
 * text into that state, the setters edit single parts of it, and the getters build text from the
 * parts again, apart from the original string, which is kept as given. GetKeyList hands out a
 * PathKeyList on the same shared state, so key edits show in the parser's text and info at once,
 * and the list stays usable after the parser is released. Names and path texts leave through
 * CopyOut, from copies taken under the lock.
 */
#include "host/paths/path_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com/activation.h"
#include "com/class_factory.h"
#include "com/unknown_impl.h"
#include "com/variant.h"
#include "host/paths/object_path.h"

namespace zr::host {
namespace {

// What a parser object and the key lists it handed out share.
struct PathState {
    // Guards all other members here and is not recursive: code that holds it must not call a
    // method that locks. Namespaces, SetNamespaces and InfoOf therefore expect it held, while
    // KeyAt takes it itself.
    std::mutex mutex;
    // False on a fresh parser, which makes InfoOf report 0. Key edits, DeleteClassPart and
    // RemoveAllNamespaces leave it as it was.
    bool set = false;  // SetText succeeded (or parts were set one by one)
    ObjectPath path;
    // The text of the last successful SetText, returned for WBEMPATH_GET_ORIGINAL. Later edits do
    // not touch it, so it can differ from what the parts would format to.
    std::wstring original;
};

// The buffer protocol of the parser: *length in, the capacity in characters; out, the characters
// needed with the NUL. A null buffer asks for the length only.
HRESULT CopyOut(const std::wstring& text, ULONG* length, LPWSTR buffer) {
    if (length == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    // The terminator counts: for "root" needed is 5, so a capacity of 4 fails with *length set to
    // 5 and nothing copied, and a capacity of 5 succeeds.
    const ULONG needed = static_cast<ULONG>(text.size() + 1);
    if (buffer == nullptr) {
        *length = needed;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }
    if (*length < needed) {
        *length = needed;
        return zr::com::WbemHr(WBEM_E_BUFFER_TOO_SMALL);
    }
    text.copy(buffer, text.size());
    // wstring::copy writes no terminator, so it is added here; the capacity check above left room
    // for it.
    buffer[text.size()] = L'\0';
    *length = needed;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

// The relative path for WBEMPATH_COMPRESSED: values stand between quotes without backslash
// escapes, so a\b stays a\b where the normal form has a\\b. Text made from values with quotes or
// backslashes need not parse back to the same path.
std::wstring Unescaped(const ObjectPath& path) {
    std::wstring text = path.class_name;
    if (path.singleton) return text + L"=@";
    for (std::size_t i = 0; i < path.keys.size(); ++i) {
        const ObjectPathKey& k = path.keys[i];
        // An unnamed key is written as Class="v" only when it stands alone. Otherwise the first
        // key follows a dot and the later ones a comma, as in Class.K1="v",K2=3.
        if (k.name.empty() && path.keys.size() == 1) {
            text += L"=";
        } else {
            text += i == 0 ? L"." : L",";
            text += k.name + L"=";
        }
        const bool quoted = k.apparent_type == CIM_STRING || k.apparent_type == CIM_REFERENCE ||
                            k.apparent_type == CIM_DATETIME || k.apparent_type == CIM_CHAR16;
        text += quoted ? L"\"" + k.text + L"\"" : k.text;
    }
    return text;
}

// Callers hold the state's lock. The flags are worked out from the parts on each call, so they
// follow edits: \\.\root\ZRX:Class="v" gives, beside the compliance bits, the had-server,
// anonymous local machine, instance reference and implied key flags.
ULONGLONG InfoOf(const PathState& s) {
    if (!s.set) return 0;
    const ObjectPath& p = s.path;
    ULONGLONG info = WBEMPATH_INFO_V1_COMPLIANT | WBEMPATH_INFO_V2_COMPLIANT | WBEMPATH_INFO_CIM_COMPLIANT |
                     WBEMPATH_INFO_WMI_PATH;
    if (p.HasServer()) {
        info |= WBEMPATH_INFO_PATH_HAD_SERVER;
        info |= p.server == L"." ? WBEMPATH_INFO_ANON_LOCAL_MACHINE : WBEMPATH_INFO_HAS_MACHINE_NAME;
    }
    if (p.IsNamespaceOnly()) return info | WBEMPATH_INFO_SERVER_NAMESPACE_ONLY;
    if (p.IsClass()) info |= WBEMPATH_INFO_IS_CLASS_REF;
    if (p.IsInstance()) info |= WBEMPATH_INFO_IS_INST_REF;
    if (p.keys.size() > 1) info |= WBEMPATH_INFO_IS_COMPOUND;
    if (p.keys.size() == 1 && p.keys[0].name.empty()) info |= WBEMPATH_INFO_HAS_IMPLIED_KEY;
    if (p.singleton) info |= WBEMPATH_INFO_IS_SINGLETON | WBEMPATH_INFO_CONTAINS_SINGLETON;
    return info;
}

// Accepts a name by parsing it as a whole path and requiring that only a class comes out: A
// passes, A.k=1 fails as an instance and root:A fails for its namespace. Class names, namespace
// parts and non-empty key names all go through this test.
bool ValidName(LPCWSTR name) {
    ObjectPath parsed;
    return name != nullptr && ParseObjectPath(name, &parsed, nullptr) && parsed.IsClass() &&
           parsed.ns.empty();
}

bool IsIntegerType(ULONG cim_type) {
    switch (cim_type) {
        case CIM_SINT8:
        case CIM_UINT8:
        case CIM_SINT16:
        case CIM_UINT16:
        case CIM_SINT32:
        case CIM_UINT32:
        case CIM_SINT64:
        case CIM_UINT64:
            return true;
        default:
            return false;
    }
}

// Key texts of integer keys are decimal digits written by this file; anything else reads as 0.
long long IntegerOf(const std::wstring& text) {
    // wcstoll sets errno on overflow but does not clear it on success, so an older error would
    // turn a good number into 0.
    errno = 0;
    wchar_t* end = nullptr;
    const long long v = std::wcstoll(text.c_str(), &end, 10);
    // The whole text must be used up: "42" gives 42, while "42x" and a number outside the long
    // long range give 0.
    return errno == 0 && end != nullptr && *end == L'\0' ? v : 0;
}

// Separate from IntegerOf because CIM_UINT64 keys above 9223372036854775807 do not fit a long
// long; 18446744073709551615 is read in full here.
unsigned long long UnsignedOf(const std::wstring& text) {
    errno = 0;
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(text.c_str(), &end, 10);
    return errno == 0 && end != nullptr && *end == L'\0' ? v : 0;
}

std::wstring TextOf(const VARIANT* v) {
    return std::wstring(v->bstrVal, SysStringLen(v->bstrVal));
}

// A key value from its typed form; false for a value that does not fit the type.
bool KeyFromVariant(const VARIANT* value, ULONG cim_type, ObjectPathKey* key) {
    if (value == nullptr) return false;
    // Type 0 leaves the choice to the variant: VT_BSTR becomes CIM_STRING, VT_BOOL becomes
    // CIM_BOOLEAN, and everything else is tried as CIM_SINT32 and refused below if it does not
    // convert.
    if (cim_type == 0) {
        cim_type = value->vt == VT_BSTR ? CIM_STRING : value->vt == VT_BOOL ? CIM_BOOLEAN : CIM_SINT32;
    }
    zr::com::Variant converted;
    if (IsIntegerType(cim_type)) {
        // Integers are converted at 64 bits, with an unsigned route for CIM_UINT64 so that values
        // above the signed maximum survive. A VT_BSTR "12" given as CIM_SINT32 is stored as the
        // text 12.
        const VARTYPE wide = cim_type == CIM_UINT64 ? VT_UI8 : VT_I8;
        if (FAILED(VariantChangeType(converted.Ptr(), const_cast<VARIANT*>(value), 0, wide))) return false;
        key->text = wide == VT_UI8 ? std::to_wstring(converted->ullVal) : std::to_wstring(converted->llVal);
    } else if (cim_type == CIM_BOOLEAN) {
        if (FAILED(VariantChangeType(converted.Ptr(), const_cast<VARIANT*>(value), 0, VT_BOOL))) return false;
        // GetKey and GetKey2 compare with exactly "TRUE", so the spelling must stay the same in
        // all three places.
        key->text = converted->boolVal != 0 ? L"TRUE" : L"FALSE";
    } else if (cim_type == CIM_STRING || cim_type == CIM_REFERENCE || cim_type == CIM_DATETIME ||
               cim_type == CIM_CHAR16) {
        if (FAILED(VariantChangeType(converted.Ptr(), const_cast<VARIANT*>(value), 0, VT_BSTR))) return false;
        key->text = TextOf(converted.Ptr());
    } else {
        return false;
    }
    // Reached only after a conversion succeeded, so a false return leaves *key unchanged. The name
    // is the caller's to fill in.
    key->apparent_type = static_cast<CIMTYPE>(cim_type);
    return true;
}

// A live view of the keys, not a snapshot. Reads go by index and writes by name without regard to
// case, so an index is good only until a key is removed or the keys are replaced.
class PathKeyList final : public zr::com::UnknownImpl<IWbemPathKeyList> {
  public:
    explicit PathKeyList(std::shared_ptr<PathState> state) : state_(std::move(state)) {}

    HRESULT GetCount(ULONG* count) override {
        if (count == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        *count = static_cast<ULONG>(state_->path.keys.size());
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // Wraps the raw value in a VARIANT and leaves checking and storing to SetKey2. The type
    // decides how much is read through the pointer, so the two must match: 4 bytes for 32-bit
    // types, 8 for 64-bit types, a VARIANT_BOOL, or a NUL-terminated string. Types without a case
    // are refused.
    HRESULT SetKey(LPCWSTR name, ULONG flags, ULONG cim_type, void* value) override {
        if (value == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        zr::com::Variant v;
        switch (cim_type) {
            case CIM_STRING:
            case CIM_REFERENCE:
            case CIM_DATETIME:
                v->vt = VT_BSTR;
                v->bstrVal = SysAllocString(static_cast<const wchar_t*>(value));
                break;
            case CIM_SINT32:
            case CIM_UINT32:
                v->vt = VT_I4;
                v->lVal = *static_cast<const LONG*>(value);
                break;
            case CIM_SINT64:
                v->vt = VT_I8;
                v->llVal = *static_cast<const LONGLONG*>(value);
                break;
            case CIM_UINT64:
                v->vt = VT_UI8;
                v->ullVal = *static_cast<const ULONGLONG*>(value);
                break;
            case CIM_BOOLEAN:
                v->vt = VT_BOOL;
                v->boolVal = *static_cast<const VARIANT_BOOL*>(value);
                break;
            default:
                return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        }
        return SetKey2(name, flags, cim_type, v.Ptr());
    }

    HRESULT SetKey2(LPCWSTR name, ULONG /*flags*/, ULONG cim_type, VARIANT* value) override {
        // An empty name is allowed and stands for the unnamed key of Class="v"; null is refused,
        // and any other name must pass ValidName.
        if (name == nullptr || (*name != L'\0' && !ValidName(name)))
            return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        ObjectPathKey key;
        key.name = name;
        // Converted before the state is touched, so a refused value changes neither the keys nor
        // the singleton mark.
        if (!KeyFromVariant(value, cim_type, &key)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A path has either keys or the singleton mark. MakeSingleton keeps the same rule from its
        // side by clearing the keys.
        state_->path.singleton = false;
        for (ObjectPathKey& existing : state_->path.keys) {
            if (NamesEqual(existing.name, key.name)) {
                // A key of the same name is replaced in place, so names stay unique and the other
                // keys keep their indexes.
                existing = std::move(key);
                return zr::com::WbemHr(WBEM_S_NO_ERROR);
            }
        }
        state_->path.keys.push_back(std::move(key));
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // Each output is optional. The name size counts characters, the value size bytes: "ab" needs
    // (2 + 1) * sizeof(wchar_t), which is 6 where wchar_t has 2 bytes. The name goes first, so a
    // value buffer that is too small is reported after the name was copied.
    HRESULT GetKey(ULONG index, ULONG /*flags*/, ULONG* name_buf_size, LPWSTR name_buf, ULONG* key_val_size,
                   void* key_val, ULONG* cim_type) override {
        ObjectPathKey key;
        if (!KeyAt(index, &key)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        if (name_buf_size != nullptr) {
            const HRESULT hr = CopyOut(key.name, name_buf_size, name_buf);
            if (FAILED(hr)) return hr;
        }
        if (key_val_size != nullptr) {
            // Strings as their characters with the NUL; numbers and booleans in binary.
            std::wstring text = key.text;
            // Gives a numeric value an address to copy from. Like text, it must live until the
            // memcpy below, because data only points at it.
            union {
                LONG l;
                LONGLONG ll;
                ULONGLONG ull;
                VARIANT_BOOL b;
            } number{};
            const void* data = nullptr;
            ULONG size = 0;
            switch (key.apparent_type) {
                case CIM_SINT8:
                case CIM_UINT8:
                case CIM_SINT16:
                case CIM_UINT16:
                case CIM_SINT32:
                case CIM_UINT32:
                    // The 8-bit and 16-bit types are delivered as a whole LONG as well, so the
                    // caller's buffer needs 4 bytes for them.
                    number.l = static_cast<LONG>(IntegerOf(text));
                    data = &number.l, size = sizeof(LONG);
                    break;
                case CIM_SINT64:
                    number.ll = IntegerOf(text);
                    data = &number.ll, size = sizeof(LONGLONG);
                    break;
                case CIM_UINT64:
                    number.ull = UnsignedOf(text);
                    data = &number.ull, size = sizeof(ULONGLONG);
                    break;
                case CIM_BOOLEAN:
                    number.b = text == L"TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
                    data = &number.b, size = sizeof(VARIANT_BOOL);
                    break;
                default:
                    data = text.c_str(), size = static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t));
                    break;
            }
            // Without a buffer the call succeeds and reports only the size.
            if (key_val != nullptr) {
                if (*key_val_size < size) {
                    *key_val_size = size;
                    return zr::com::WbemHr(WBEM_E_BUFFER_TOO_SMALL);
                }
                std::memcpy(key_val, data, size);
            }
            *key_val_size = size;
        }
        if (cim_type != nullptr) *cim_type = static_cast<ULONG>(key.apparent_type);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetKey2(ULONG index, ULONG /*flags*/, ULONG* name_buf_size, LPWSTR name_buf, VARIANT* value,
                    ULONG* cim_type) override {
        ObjectPathKey key;
        if (!KeyAt(index, &key)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        if (name_buf_size != nullptr) {
            const HRESULT hr = CopyOut(key.name, name_buf_size, name_buf);
            if (FAILED(hr)) return hr;
        }
        if (value != nullptr) {
            // The caller must pass an initialised VARIANT, because its old content is released
            // here.
            VariantClear(value);
            switch (key.apparent_type) {
                case CIM_SINT8:
                case CIM_UINT8:
                case CIM_SINT16:
                case CIM_UINT16:
                case CIM_SINT32:
                case CIM_UINT32:
                    value->vt = VT_I4;
                    value->lVal = static_cast<LONG>(IntegerOf(key.text));
                    break;
                case CIM_BOOLEAN:
                    value->vt = VT_BOOL;
                    value->boolVal = key.text == L"TRUE" ? VARIANT_TRUE : VARIANT_FALSE;
                    break;
                default:  // strings, references and 64-bit numbers travel as text
                    // vt is set only after the allocation succeeded, so on failure the variant
                    // stays empty. A CIM_UINT64 key of 5 arrives as the string "5", and only
                    // *cim_type tells that it is a number.
                    value->bstrVal = SysAllocStringLen(key.text.data(), static_cast<UINT>(key.text.size()));
                    if (value->bstrVal == nullptr) return zr::com::WbemHr(WBEM_E_OUT_OF_MEMORY);
                    value->vt = VT_BSTR;
                    break;
            }
        }
        if (cim_type != nullptr) *cim_type = static_cast<ULONG>(key.apparent_type);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // An empty name removes the unnamed key. Once the last key is gone, the path counts as a class
    // path instead of an instance path.
    HRESULT RemoveKey(LPCWSTR name, ULONG /*flags*/) override {
        if (name == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto& keys = state_->path.keys;
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (NamesEqual(it->name, name)) {
                keys.erase(it);
                return zr::com::WbemHr(WBEM_S_NO_ERROR);
            }
        }
        return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
    }

    HRESULT RemoveAllKeys(ULONG /*flags*/) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path.keys.clear();
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT MakeSingleton(boolean set) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path.singleton = set != FALSE;
        // Clearing the mark later brings no keys back, so a former singleton then reads as a class
        // path.
        if (set) state_->path.keys.clear();
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetInfo(ULONG /*flags*/, ULONGLONG* status) override {
        if (status == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        ULONGLONG info = 0;
        if (state_->path.keys.size() > 1) info |= WBEMPATH_INFO_IS_COMPOUND;
        if (state_->path.singleton) info |= WBEMPATH_INFO_IS_SINGLETON | WBEMPATH_INFO_CONTAINS_SINGLETON;
        *status = info;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetText(LONG /*flags*/, ULONG* buf_length, LPWSTR text) override {
        std::wstring keys;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // The relative path of a nameless class minus its leading "." or "=".
            keys = FormatRelativePath(L"", state_->path.keys, state_->path.singleton);
        }
        // For the keys K1="v" and K2=3 this turns .K1="v",K2=3 into K1="v",K2=3; a single unnamed
        // key leaves "v" and a singleton leaves @.
        if (!keys.empty()) keys.erase(0, 1);
        return CopyOut(keys, buf_length, text);
    }

  private:
    // Copies the key under the lock, so GetKey and GetKey2 can convert it afterwards while other
    // callers change the list.
    bool KeyAt(ULONG index, ObjectPathKey* key) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (index >= state_->path.keys.size()) return false;
        *key = state_->path.keys[index];
        return true;
    }

    std::shared_ptr<PathState> state_;
};

class WbemPath final : public zr::com::UnknownImpl<IWbemPath> {
  public:
    WbemPath() : state_(std::make_shared<PathState>()) {}

    HRESULT SetText(ULONG mode, LPCWSTR text) override {
        if (text == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        // Parsed into a local, so text that is no path leaves the previous state whole.
        ObjectPath parsed;
        if (!ParseObjectPath(text, &parsed, nullptr)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        // A single word such as root parses as a class; this mode bit makes it a namespace
        // instead. Text with a server, namespace, keys or =@ is not affected.
        if ((mode & WBEMPATH_TREAT_SINGLE_IDENT_AS_NS) && parsed.IsClass() && parsed.ns.empty() &&
            !parsed.HasServer()) {
            parsed.ns = std::move(parsed.class_name);
            // A moved-from string has an unspecified value, and IsNamespaceOnly depends on this
            // one being empty.
            parsed.class_name.clear();
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path = std::move(parsed);
        state_->original = text;
        state_->set = true;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetText(LONG flags, ULONG* buf_length, LPWSTR text) override {
        std::wstring out;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            const ObjectPath& p = state_->path;
            // The flags are tested in a fixed order and the first match decides the form; with no
            // match the full path is written. WBEMPATH_COMPRESSED only modifies the relative and
            // the full form.
            const ULONG f = static_cast<ULONG>(flags);
            if (f & WBEMPATH_GET_ORIGINAL) {
                out = state_->original;
            } else if (f & WBEMPATH_GET_SERVER_AND_NAMESPACE_ONLY) {
                ObjectPath ns_only{p.server, p.ns, L"", {}, false};
                out = FormatObjectPath(ns_only);
            } else if (f & WBEMPATH_GET_NAMESPACE_ONLY) {
                out = p.ns;
            } else if (f & WBEMPATH_GET_RELATIVE_ONLY) {
                out = (f & WBEMPATH_COMPRESSED) ? Unescaped(p)
                                                : FormatRelativePath(p.class_name, p.keys, p.singleton);
            } else {
                out = FormatObjectPath(p);
                if (f & WBEMPATH_COMPRESSED) {
                    const std::wstring escaped = FormatRelativePath(p.class_name, p.keys, p.singleton);
                    // The full path of a class or instance ends in its escaped relative path, so
                    // that many characters at the end are exchanged and the server and namespace
                    // before them stay.
                    out.replace(out.size() - escaped.size(), escaped.size(), Unescaped(p));
                }
            }
        }
        return CopyOut(out, buf_length, text);
    }

    HRESULT GetInfo(ULONG /*request_flags*/, ULONGLONG* response) override {
        if (response == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        *response = InfoOf(*state_);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT SetServer(LPCWSTR name) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Null clears the server just as an empty string does.
        state_->path.server = name != nullptr ? name : L"";
        state_->set = true;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetServer(ULONG* buf_length, LPWSTR name) override {
        std::wstring server;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            server = state_->path.server;
        }
        if (server.empty()) return zr::com::WbemHr(WBEM_E_NOT_AVAILABLE);
        return CopyOut(server, buf_length, name);
    }

    HRESULT GetNamespaceCount(ULONG* count) override {
        if (count == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        *count = static_cast<ULONG>(Namespaces().size());
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT SetNamespaceAt(ULONG index, LPCWSTR name) override {
        if (name == nullptr || !ValidName(name)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<std::wstring> parts = Namespaces();
        if (index > parts.size()) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        // Inserts instead of overwriting: A at index 1 of root\ZRX gives root\A\ZRX, and an index
        // equal to the count appends.
        parts.insert(parts.begin() + index, name);
        SetNamespaces(parts);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetNamespaceAt(ULONG index, ULONG* buf_length, LPWSTR name) override {
        std::wstring part;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            const std::vector<std::wstring> parts = Namespaces();
            if (index >= parts.size()) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
            part = parts[index];
        }
        return CopyOut(part, buf_length, name);
    }

    HRESULT RemoveNamespaceAt(ULONG index) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        std::vector<std::wstring> parts = Namespaces();
        if (index >= parts.size()) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        parts.erase(parts.begin() + index);
        SetNamespaces(parts);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT RemoveAllNamespaces() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path.ns.clear();
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetScopeCount(ULONG* count) override {
        if (count == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        *count = 0;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // The parser reads no scoped paths (A.k=1:B.k=2), so there is never a scope to set or read.
    HRESULT SetScope(ULONG, LPWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT SetScopeFromText(ULONG, LPWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT GetScope(ULONG, ULONG*, LPWSTR, IWbemPathKeyList**) override {
        return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED);
    }
    HRESULT GetScopeAsText(ULONG, ULONG*, LPWSTR) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    HRESULT RemoveScope(ULONG) override { return zr::com::WbemHr(WBEM_E_NOT_SUPPORTED); }
    // Succeeds, unlike RemoveScope, because a parser without scopes is already in the state asked
    // for.
    HRESULT RemoveAllScopes() override { return zr::com::WbemHr(WBEM_S_NO_ERROR); }

    HRESULT SetClassName(LPCWSTR name) override {
        if (!ValidName(name)) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path.class_name = name;
        state_->set = true;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    HRESULT GetClassName(ULONG* buf_length, LPWSTR name) override {
        // Checked before the name is looked at, so a null length is reported as such even when no
        // class is set.
        if (buf_length == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        std::wstring class_name;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            class_name = state_->path.class_name;
        }
        if (class_name.empty()) return zr::com::WbemHr(WBEM_E_INVALID_OBJECT_PATH);
        return CopyOut(class_name, buf_length, name);
    }

    // Keys belong to a class, so without one there is no list. The new list shares ownership of
    // the state, and its first reference is the caller's to release.
    HRESULT GetKeyList(IWbemPathKeyList** out) override {
        if (out == nullptr) return zr::com::WbemHr(WBEM_E_INVALID_PARAMETER);
        *out = nullptr;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->path.class_name.empty()) return zr::com::WbemHr(WBEM_E_NOT_AVAILABLE);
        }
        *out = new PathKeyList(state_);
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // Must not take the lock here, because SetClassName takes it.
    HRESULT CreateClassPart(LONG /*flags*/, LPCWSTR name) override { return SetClassName(name); }

    HRESULT DeleteClassPart(LONG /*flags*/) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->path.class_name.clear();
        // Keys and singleton mark go with the class, leaving only server and namespace. Key lists
        // handed out earlier see the change too.
        state_->path.keys.clear();
        state_->path.singleton = false;
        return zr::com::WbemHr(WBEM_S_NO_ERROR);
    }

    // A server other than the given machine gives FALSE, a path without a namespace gives TRUE,
    // and otherwise the whole namespace must match: root\ZRX against root is FALSE.
    BOOL IsRelative(LPWSTR machine, LPWSTR ns) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const ObjectPath& p = state_->path;
        if (p.HasServer() && !IsLocalServer(p.server, machine)) return FALSE;
        if (p.ns.empty()) return TRUE;
        return ns != nullptr && NamesEqual(p.ns, ns) ? TRUE : FALSE;
    }

    BOOL IsRelativeOrChild(LPWSTR, LPWSTR, LONG) override { return FALSE; }

    BOOL IsLocal(LPCWSTR machine) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return !state_->path.HasServer() || IsLocalServer(state_->path.server, machine) ? TRUE : FALSE;
    }

    BOOL IsSameClassName(LPCWSTR name) override {
        if (name == nullptr) return FALSE;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return !state_->path.class_name.empty() && NamesEqual(state_->path.class_name, name) ? TRUE : FALSE;
    }

  private:
    // Hides the one-argument zr::host::IsLocalServer inside this class. It judges by the machine
    // name the caller passes, so with a null machine only "." counts as local.
    static bool IsLocalServer(const std::wstring& server, LPCWSTR machine) {
        return server == L"." || (machine != nullptr && NamesEqual(server, machine));
    }

    // Callers hold the state's lock.
    std::vector<std::wstring> Namespaces() const {
        std::vector<std::wstring> parts;
        const std::wstring& ns = state_->path.ns;
        std::size_t start = 0;
        while (start < ns.size()) {
            // min turns npos into the end of the text. For root\ZRX the parts are 0 to 4 and 5 to
            // 8, then start is 9 and the loop ends; an empty namespace gives no parts.
            const std::size_t end = std::min(ns.find(L'\\', start), ns.size());
            parts.push_back(ns.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    // The inverse of Namespaces: root and ZRX become root\ZRX, and no parts give an empty
    // namespace. Callers hold the lock.
    void SetNamespaces(const std::vector<std::wstring>& parts) {
        std::wstring ns;
        for (const std::wstring& part : parts) ns += (ns.empty() ? L"" : L"\\") + part;
        state_->path.ns = std::move(ns);
        state_->set = true;
    }

    std::shared_ptr<PathState> state_;
};

class PathParserFactory final : public zr::com::UnknownImpl<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        WbemPath* path = new WbemPath;
        const HRESULT hr = path->QueryInterface(riid, object);
        // QueryInterface took a reference for the caller, so the one from construction is dropped.
        // If the interface was refused, this release destroys the object.
        path->Release();
        return hr;
    }
    HRESULT LockServer(BOOL /*lock*/) override { return S_OK; }
};

}  // namespace

HRESULT RegisterPathParserClass() {
    PathParserFactory* factory = new PathParserFactory;
    const HRESULT hr = zr::com::RegisterBuiltinClass(CLSID_WbemDefPath, factory);
    // Gives up this function's own reference, whether or not the registration succeeded.
    factory->Release();
    return hr;
}

HRESULT CreatePathParser(IWbemPath** path) {
    if (path == nullptr) return E_POINTER;
    *path = new WbemPath;
    return S_OK;
}

}  // namespace zr::host
