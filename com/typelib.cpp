/*
 * Reads a module's type library from a text resource, serves it through ITypeLib and ITypeInfo,
 * and records it in the registry. LoadTypeLib finds the resource, parses it into one LibraryData
 * and wraps that in a TypeLib, which creates TypeInfo objects on request. These objects share the
 * same constant data through a shared_ptr, so a TypeInfo stays usable after its library is
 * released. RegisterTypeLib works only through the ITypeLib interface, and UnRegisterTypeLib needs
 * just the identifier and version. Both build the key path with VersionKey, so they agree on where
 * a version lives.
 */
#include "com/typelib.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "com/com_types.h"
#include "com/unknown_impl.h"
#include "platform/registry_key.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

// Describes the library and a coclass alike, which lets SetDoc serve both.
struct TypeEntry {
    GUID guid{};
    std::wstring name;
    std::wstring help;
};

// Filled by the parser, then held as const by the objects that share it, so readers need no copy.
struct LibraryData {
    TypeEntry library;
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    // In the order of the text; the position is the index that ITypeLib callers use.
    std::vector<TypeEntry> coclasses;
};

// Splits "NAME|HELP TEXT".
void SplitNameHelp(std::wstring_view text, TypeEntry* entry) {
    // Only the first bar splits: "A|B|C" gives name "A" and help "B|C". Without a bar the whole
    // text is the name.
    const std::size_t bar = text.find(L'|');
    entry->name = std::wstring(text.substr(0, bar));
    // npos needs its own case, because npos + 1 wraps to 0 and would repeat the whole text as
    // help.
    entry->help = bar == std::wstring_view::npos ? std::wstring() : std::wstring(text.substr(bar + 1));
}

// Next space-separated word of `line` from `pos`.
std::wstring_view NextWord(std::wstring_view line, std::size_t* pos) {
    while (*pos < line.size() && line[*pos] == L' ') ++*pos;
    // At the end of the line the word comes out empty, which is how the callers notice an absent
    // field. The result is a view into the line, not a copy.
    const std::size_t start = *pos;
    while (*pos < line.size() && line[*pos] != L' ') ++*pos;
    return line.substr(start, *pos - start);
}

// Accepts 1 to 8 hex digits of either case without a prefix, so "409" gives 1033. *value is
// written only on success.
bool ParseHex(std::wstring_view text, unsigned long limit, unsigned long* value) {
    // Eight digits are 32 bits, so the sum below cannot overflow.
    if (text.empty() || text.size() > 8) return false;
    unsigned long v = 0;
    for (wchar_t c : text) {
        int d = -1;
        if (c >= L'0' && c <= L'9') d = c - L'0';
        if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
        if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    if (v > limit) return false;
    *value = v;
    return true;
}

// Splits at the first dot; a second one is refused below as a non-digit. Both outputs stay
// unchanged on failure.
bool ParseVersion(std::wstring_view text, WORD* major, WORD* minor) {
    const std::size_t dot = text.find(L'.');
    if (dot == std::wstring_view::npos) return false;
    unsigned long a = 0;
    unsigned long b = 0;
    // Decimal major and minor: "1.0".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == dot) continue;
        if (text[i] < L'0' || text[i] > L'9') return false;
    }
    // Refuses ".5" and "1.", and caps each side at 5 digits so the sums stay far below 32 bits.
    if (dot == 0 || dot + 1 == text.size() || dot > 5 || text.size() - dot - 1 > 5) return false;
    for (std::size_t i = 0; i < dot; ++i) a = a * 10 + static_cast<unsigned long>(text[i] - L'0');
    for (std::size_t i = dot + 1; i < text.size(); ++i)
        b = b * 10 + static_cast<unsigned long>(text[i] - L'0');
    // Five digits can still reach 99999, above the 65535 a WORD holds.
    if (a > 0xFFFF || b > 0xFFFF) return false;
    *major = static_cast<WORD>(a);
    *minor = static_cast<WORD>(b);
    return true;
}

// Parses into a local and moves it to *out at the end, so one bad line rejects the whole text and
// leaves *out as it was.
bool ParseTypeLibText(std::wstring_view text, LibraryData* out) {
    LibraryData data;
    bool have_library = false;
    std::size_t start = 0;
    // With <= the piece after the last newline is visited too. The loop ends because start becomes
    // text.size() + 1 after that piece.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        std::wstring_view line = text.substr(start, end - start);
        start = end + 1;
        // Accepts CRLF line ends; otherwise the carriage return would become part of the help
        // text.
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        std::size_t pos = 0;
        const std::wstring_view kind = NextWord(line, &pos);
        // Blank lines, including the one after a final newline, are skipped.
        if (kind.empty()) continue;
        TypeEntry entry;
        if (!zr::com::ParseGuid(std::wstring(NextWord(line, &pos)), &entry.guid)) return false;
        if (kind == L"library") {
            unsigned long lcid = 0;
            // A second library line is an error. The version must be read before the locale, since
            // each NextWord call moves pos forward.
            if (have_library || !ParseVersion(NextWord(line, &pos), &data.major, &data.minor) ||
                !ParseHex(NextWord(line, &pos), 0xFFFFFFFFul, &lcid)) {
                return false;
            }
            data.lcid = static_cast<LCID>(lcid);
            have_library = true;
        } else if (kind != L"coclass") {
            // An unknown kind fails the parse instead of being skipped.
            return false;
        }
        while (pos < line.size() && line[pos] == L' ') ++pos;
        // Takes the rest of the line whole, so names and help texts may contain spaces.
        SplitNameHelp(line.substr(pos), &entry);
        if (kind == L"library") {
            data.library = std::move(entry);
        } else {
            data.coclasses.push_back(std::move(entry));
        }
    }
    // Checked only at the end, so coclass lines may come before the library line. A library
    // without coclasses is accepted.
    if (!have_library) return false;
    *out = std::move(data);
    return true;
}

// Each output is optional; a null pointer skips it. The strings are fresh allocations that the
// caller has to free.
HRESULT SetDoc(const TypeEntry& e, BSTR* name, BSTR* doc, DWORD* help_context, BSTR* help_file) {
    if (name) *name = SysAllocStringLen(e.name.data(), static_cast<UINT>(e.name.size()));
    if (doc) *doc = SysAllocStringLen(e.help.data(), static_cast<UINT>(e.help.size()));
    if (help_context) *help_context = 0;
    if (help_file) *help_file = nullptr;
    return S_OK;
}

using zr::com::UnknownImpl;

// Describes one coclass by its position in the shared data. The constructor does not check the
// index; TypeLib passes only positions it has found to be in range.
class TypeInfo final : public UnknownImpl<ITypeInfo> {
  public:
    TypeInfo(std::shared_ptr<const LibraryData> data, std::size_t index)
        : data_(std::move(data)), index_(index) {}
    HRESULT GetTypeAttr(TYPEATTR** attr) override {
        if (attr == nullptr) return E_INVALIDARG;
        // The braces zero the structure, so counts, flags and pointers not set below read as 0 or
        // null.
        auto* made = new TYPEATTR{};
        made->guid = data_->coclasses[index_].guid;
        made->lcid = data_->lcid;
        made->memidConstructor = MEMBERID_NIL;
        made->memidDestructor = MEMBERID_NIL;
        made->typekind = TKIND_COCLASS;
        made->wMajorVerNum = data_->major;
        made->wMinorVerNum = data_->minor;
        made->tdescAlias.vt = VT_EMPTY;
        *attr = made;
        return S_OK;
    }
    // Pairs with the new in GetTypeAttr; a null pointer is harmless to delete.
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    // The members that answer E_NOTIMPL leave their outputs unwritten, so callers must look at the
    // status first.
    HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT GetFuncDesc(UINT, FUNCDESC**) override { return E_NOTIMPL; }
    HRESULT GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
    HRESULT GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
    HRESULT GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    HRESULT GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
    HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(MEMBERID member_id, BSTR* name, BSTR* doc, DWORD* help_context,
                             BSTR* help_file) override {
        // Only the coclass as a whole has documentation; ids of single members are not found.
        if (member_id != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
        return SetDoc(data_->coclasses[index_], name, doc, help_context, help_file);
    }
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
    // GetFuncDesc and GetVarDesc hand nothing out, so there is nothing to free here or in
    // ReleaseVarDesc.
    void ReleaseFuncDesc(FUNCDESC*) override {}
    void ReleaseVarDesc(VARDESC*) override {}

  private:
    std::shared_ptr<const LibraryData> data_;
    std::size_t index_;
};

// Hands out TypeInfo objects that share data_, by index or by GUID. Failed lookups leave the
// caller's pointer untouched.
class TypeLib final : public UnknownImpl<ITypeLib> {
  public:
    explicit TypeLib(std::shared_ptr<const LibraryData> data) : data_(std::move(data)) {}
    UINT GetTypeInfoCount() override { return static_cast<UINT>(data_->coclasses.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (info == nullptr) return E_INVALIDARG;
        if (index >= data_->coclasses.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = new TypeInfo(data_, index);
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (kind == nullptr) return E_INVALIDARG;
        // The data lists nothing but coclasses, so once the index is in range the kind is fixed.
        if (index >= data_->coclasses.size()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = TKIND_COCLASS;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (info == nullptr) return E_INVALIDARG;
        // A linear search; if a GUID is listed twice, the first entry answers.
        for (std::size_t i = 0; i < data_->coclasses.size(); ++i) {
            if (data_->coclasses[i].guid == guid) {
                *info = new TypeInfo(data_, i);
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* help_context,
                             BSTR* help_file) override {
        // Index -1 means the library itself; 0 and up mean its coclasses.
        if (index == -1) return SetDoc(data_->library, name, doc, help_context, help_file);
        // The sign is tested first, so the cast sees only non-negative values.
        if (index < 0 || static_cast<std::size_t>(index) >= data_->coclasses.size())
            return TYPE_E_ELEMENTNOTFOUND;
        return SetDoc(data_->coclasses[static_cast<std::size_t>(index)], name, doc, help_context, help_file);
    }
    // The block is a separate copy on the heap, to be given back through ReleaseTLibAttr.
    HRESULT GetLibAttr(TLIBATTR** attr) override {
        if (attr == nullptr) return E_INVALIDARG;
        *attr = new TLIBATTR{data_->library.guid, data_->lcid, SYS_WIN64, data_->major, data_->minor, 0};
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }
    HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    HRESULT IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
    HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }

  private:
    std::shared_ptr<const LibraryData> data_;
};

// Accepts both slash kinds: "/opt/a.so" gives "a.so". A path ending in a slash gives an empty
// name.
std::wstring FileNameOf(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// Lower-case hex without prefix or leading zeros: 1033 yields 9, 0 and 4 from the low end, hence
// "409". The do-while makes 0 come out as "0" instead of empty text.
std::wstring HexText(unsigned long value) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    do {
        text.insert(text.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

// Both version numbers are written in hex, so 1.10 ends in "1.a" although the resource text has
// them in decimal.
std::wstring VersionKey(const GUID& libid, WORD major, WORD minor) {
    return L"TypeLib\\" + zr::com::GuidToString(libid) + L"\\" + HexText(major) + L"." + HexText(minor);
}

// False covers both a key that cannot be created and a value that cannot be written; the caller is
// not told which.
bool SetDefaultValue(const std::wstring& sub_key, const std::wstring& value) {
    zr::platform::RegKey key;
    if (key.Create(HKEY_CLASSES_ROOT, sub_key.c_str(), REG_OPTION_NON_VOLATILE, KEY_WRITE) != ERROR_SUCCESS) {
        return false;
    }
    return key.WriteString(L"", value) == ERROR_SUCCESS;
}

// The part before the last slash, without the slash: "/opt/a.so" gives "/opt". A bare file name
// gives an empty string.
std::wstring DirectoryOf(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

}  // namespace

HRESULT LoadTypeLib(LPCOLESTR module_path, ITypeLib** lib) {
    if (module_path == nullptr || lib == nullptr) return E_INVALIDARG;
    const std::wstring file_name = FileNameOf(module_path);
    // GetModuleHandleW only finds modules already in the process and loads nothing, so the module
    // must be loaded beforehand. The directory part plays no role in the lookup.
    HMODULE module = GetModuleHandleW(file_name.c_str());
    if (module == nullptr) return TYPE_E_CANTLOADLIBRARY;
    HRSRC resource = nullptr;
    // Tries language 0 first and 0x409 second; the first hit is used.
    for (LANGID language : {LANGID{0}, LANGID{0x409}}) {
        resource = FindResourceExW(module, L"TYPELIB", MAKEINTRESOURCEW(1), language);
        if (resource != nullptr) break;
    }
    if (resource == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const void* bytes = LockResource(LoadResource(module, resource));
    // The size bounds the text, so the resource needs no terminator.
    const DWORD size = SizeofResource(module, resource);
    if (bytes == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const std::wstring text = zr::platform::Utf8ToWide(
        std::string_view(static_cast<const char*>(bytes), static_cast<std::size_t>(size)));
    auto data = std::make_shared<LibraryData>();
    // Malformed text gives the same status as an absent module or resource, and *lib is not
    // written.
    if (!ParseTypeLibText(text, data.get())) return TYPE_E_CANTLOADLIBRARY;
    *lib = new TypeLib(std::move(data));
    return S_OK;
}

// Reads identity and help text from the library, then writes four registry values below its
// version key.
HRESULT RegisterTypeLib(ITypeLib* lib, LPOLESTR full_path, LPOLESTR help_dir) {
    if (lib == nullptr || full_path == nullptr) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // Copied out because the block is gone after ReleaseTLibAttr.
    const GUID libid = attr->guid;
    const WORD major = attr->wMajorVerNum;
    const WORD minor = attr->wMinorVerNum;
    const LCID lcid = attr->lcid;
    lib->ReleaseTLibAttr(attr);
    zr::com::Bstr help;
    hr = lib->GetDocumentation(-1, nullptr, help.Put(), nullptr, nullptr);
    if (FAILED(hr)) return hr;
    const std::wstring version = VersionKey(libid, major, minor);
    // Without a help directory, the module's own directory is recorded.
    const std::wstring dir = help_dir != nullptr ? std::wstring(help_dir) : DirectoryOf(full_path);
    // The chain stops at the first failed write, and values written before it stay. For version
    // 1.0 and locale 0x409 the path goes under 1.0\409\linux64.
    const bool ok = SetDefaultValue(version, help.Str()) && SetDefaultValue(version + L"\\FLAGS", L"0") &&
                    SetDefaultValue(version + L"\\HELPDIR", dir) &&
                    SetDefaultValue(version + L"\\" + HexText(lcid) + L"\\linux64", full_path);
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// Removes the version's whole subtree, for all locales; the last two arguments are not used.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID /*lcid*/, SYSKIND /*syskind*/) {
    const std::wstring version = VersionKey(libid, major, minor);
    zr::platform::RegKey key;
    // Opened only to see whether the version exists, so an unknown one gets its own status rather
    // than a failed delete.
    if (key.Open(HKEY_CLASSES_ROOT, version.c_str(), KEY_READ) != ERROR_SUCCESS)
        return TYPE_E_LIBNOTREGISTERED;
    key.Close();
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, version.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
    // The library's own key goes when no other version is left under it.
    const std::wstring lib_key = L"TypeLib\\" + zr::com::GuidToString(libid);
    if (key.Open(HKEY_CLASSES_ROOT, lib_key.c_str(), KEY_READ) == ERROR_SUCCESS) {
        // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
        wchar_t name[256];
        DWORD length = 256;
        // Asking for subkey 0 is enough: ERROR_NO_MORE_ITEMS means none is left, and with any
        // other status the library key stays.
        const LONG status = RegEnumKeyExW(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        key.Close();
        if (status == ERROR_NO_MORE_ITEMS &&
            RegDeleteKeyW(HKEY_CLASSES_ROOT, lib_key.c_str()) != ERROR_SUCCESS) {
            return TYPE_E_REGISTRYACCESS;
        }
    }
    // Also reached when the library key could not be opened, since the version itself is already
    // removed.
    return S_OK;
}
