#include "module/registration.h"

#include <optional>
#include <string_view>
#include <vector>

#include "com/com_ptr.h"
#include "com/typelib.h"
#include "module/class_table.h"
#include "platform/locale.h"
#include "platform/registry_key.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "wmi/property_helpers.h"

namespace zr::module {

namespace {

// The calling thread's locale is the system default for the scope, and restored after it.
class ScopedSystemLocale {
  public:
    ScopedSystemLocale() : previous_(GetThreadLocale()) { SetThreadLocale(GetSystemDefaultLCID()); }
    ~ScopedSystemLocale() { SetThreadLocale(previous_); }
    ScopedSystemLocale(const ScopedSystemLocale&) = delete;
    ScopedSystemLocale& operator=(const ScopedSystemLocale&) = delete;

  private:
    LCID previous_;
};

HRESULT FromWin32(LONG error) {
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Creates (or opens) the key and, when a value is given, sets that string value of it; a null
// name is the default value.
HRESULT WriteKey(const std::wstring& key_path, const wchar_t* name,
                 const std::optional<std::wstring>& value) {
    zr::platform::RegKey key;
    LONG error =
        key.Create(HKEY_CLASSES_ROOT, key_path.c_str(), REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE);
    if (error != ERROR_SUCCESS) return FromWin32(error);
    if (value) error = key.WriteString(name, *value);
    return FromWin32(error);
}

HRESULT WriteString(const std::wstring& key_path, const wchar_t* name, const std::wstring& value) {
    return WriteKey(key_path, name, value);
}

// Removes a key with everything below it; a key that is not there is no failure.
HRESULT RemoveTree(const std::wstring& key_path) {
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, key_path.c_str());
    if (error == ERROR_SUCCESS || error == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return S_OK;
    return FromWin32(error);
}

// One line of the registration script.
struct ScriptLine {
    bool is_key = false;
    std::wstring path;
    std::wstring name;                 // values only
    std::optional<std::wstring> text;  // the default value of a key (if any), or the value's text
};

std::wstring ReplaceAppId(std::wstring text) {
    static const std::wstring kPlaceholder = L"%APPID%";
    for (std::size_t at = text.find(kPlaceholder); at != std::wstring::npos;
         at = text.find(kPlaceholder, at)) {
        text.replace(at, kPlaceholder.size(), kModuleId);
        at += std::wstring_view(kModuleId).size();
    }
    return text;
}

std::vector<std::wstring> SplitFields(const std::wstring& text) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (std::size_t bar = text.find(L'|'); bar != std::wstring::npos; bar = text.find(L'|', start)) {
        fields.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

// The script from the module's resource "REGISTRY" 101 (registry_script.txt): the module's own
// keys under HKEY_CLASSES_ROOT, UTF-8, one item per line, %APPID% standing for the module's
// identifier:
//   key PATH|DEFAULT VALUE       a key with its default value (everything below it is removed at
//                                unregistration)
//   key PATH                     the same, without a default value
//   value PATH|NAME|TEXT         a string value of a key written by a line before
HRESULT LoadScript(std::vector<ScriptLine>* lines) {
    HMODULE module = zr::wmi::OwnModule();
    HRSRC resource = FindResourceExW(module, L"REGISTRY", MAKEINTRESOURCEW(101), 1033);
    if (resource == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    if (data == nullptr) return TYPE_E_CANTLOADLIBRARY;
    const std::wstring script =
        zr::platform::Utf8ToWide(std::string_view(data, SizeofResource(module, resource)));
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find(L'\n', start);
        if (end == std::wstring::npos) end = script.size();
        const std::wstring line = script.substr(start, end - start);
        start = end + 1;
        ScriptLine item;
        std::vector<std::wstring> fields;
        if (line.rfind(L"key ", 0) == 0) {
            fields = SplitFields(ReplaceAppId(line.substr(4)));
            if (fields.size() > 2) return E_UNEXPECTED;
            item = ScriptLine{true, fields[0], {}, {}};
            if (fields.size() == 2) item.text = fields[1];
        } else if (line.rfind(L"value ", 0) == 0) {
            fields = SplitFields(ReplaceAppId(line.substr(6)));
            if (fields.size() != 3) return E_UNEXPECTED;
            item = ScriptLine{false, fields[0], fields[1], std::wstring(fields[2])};
        } else if (line.empty()) {
            continue;
        } else {
            return E_UNEXPECTED;
        }
        lines->push_back(std::move(item));
    }
    return S_OK;
}

HRESULT RunScript(const std::vector<ScriptLine>& lines) {
    for (const ScriptLine& line : lines) {
        const HRESULT hr = line.is_key ? WriteKey(line.path, nullptr, line.text)
                                       : WriteKey(line.path, line.name.c_str(), line.text);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT RegisterClassKeys(const ClassEntry& entry, const std::wstring& library_path) {
    const std::wstring friendly = entry.FriendlyName();
    const std::wstring clsid = entry.clsid;
    const std::wstring versioned = entry.versioned_prog_id;
    const std::wstring independent = entry.prog_id;
    const std::wstring clsid_key = L"CLSID\\" + clsid;
    const std::pair<std::wstring, std::wstring> keys[] = {
        {versioned, friendly},
        {versioned + L"\\CLSID", clsid},
        {independent, friendly},
        {independent + L"\\CLSID", clsid},
        {independent + L"\\CurVer", versioned},
    };
    for (const auto& [path, value] : keys) {
        const HRESULT hr = WriteString(path, nullptr, value);
        if (FAILED(hr)) return hr;
    }
    // A stale registration of the class leaves nothing behind.
    HRESULT hr = RemoveTree(clsid_key);
    if (FAILED(hr)) return hr;
    // Programmable is an empty key.
    const std::pair<std::wstring, std::optional<std::wstring>> class_keys[] = {
        {clsid_key, friendly},
        {clsid_key + L"\\ProgID", versioned},
        {clsid_key + L"\\VersionIndependentProgID", independent},
        {clsid_key + L"\\Programmable", std::optional<std::wstring>()},
        {clsid_key + L"\\InprocServer32", library_path},
        {clsid_key + L"\\TypeLib", std::wstring(kModuleId)},
    };
    for (const auto& [path, value] : class_keys) {
        hr = WriteKey(path, nullptr, value);
        if (FAILED(hr)) return hr;
        if (path == clsid_key) {
            hr = WriteString(clsid_key, L"AppID", kModuleId);
            if (FAILED(hr)) return hr;
        }
    }
    return WriteString(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"both");
}

HRESULT UnregisterClassKeys(const ClassEntry& entry) {
    HRESULT first = S_OK;
    for (const std::wstring& path : {std::wstring(entry.versioned_prog_id), std::wstring(entry.prog_id),
                                     L"CLSID\\" + std::wstring(entry.clsid)}) {
        const HRESULT hr = RemoveTree(path);
        if (SUCCEEDED(first) && FAILED(hr)) first = hr;
    }
    return first;
}

HRESULT RegisterTypeLibrary(const std::wstring& library_path) {
    zr::com::ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLib(library_path.c_str(), library.Put());
    if (FAILED(hr)) return hr;
    std::wstring path = library_path;  // RegisterTypeLib takes a writable string
    return RegisterTypeLib(library.Get(), path.data(), nullptr);
}

}  // namespace

HRESULT RegisterServer(const std::wstring& library_path) {
    ScopedSystemLocale locale;
    std::vector<ScriptLine> script;
    HRESULT hr = LoadScript(&script);
    if (FAILED(hr)) return hr;
    hr = RunScript(script);
    if (FAILED(hr)) return hr;
    for (const ClassEntry& entry : ClassTable()) {
        hr = RegisterClassKeys(entry, library_path);
        if (FAILED(hr)) return hr;
    }
    return RegisterTypeLibrary(library_path);
}

HRESULT UnregisterServer() {
    ScopedSystemLocale locale;
    HRESULT first = S_OK;
    auto keep_first = [&first](HRESULT hr) {
        if (SUCCEEDED(first) && FAILED(hr)) first = hr;
    };
    for (const ClassEntry& entry : ClassTable()) keep_first(UnregisterClassKeys(entry));
    GUID libid{};
    // A literal that parses.
    (void)zr::com::ParseGuid(kModuleId, &libid);
    const HRESULT type_library =
        UnRegisterTypeLib(libid, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, SYS_WIN64);
    // A type library that was never registered leaves nothing to undo.
    if (type_library != TYPE_E_REGISTRYACCESS && type_library != TYPE_E_LIBNOTREGISTERED)
        keep_first(type_library);
    std::vector<ScriptLine> script;
    const HRESULT loaded = LoadScript(&script);
    keep_first(loaded);
    for (auto line = script.rbegin(); line != script.rend(); ++line) {
        if (line->is_key) keep_first(RemoveTree(line->path));
    }
    return first;
}

}  // namespace zr::module
