#include "wmi/system_object_paths.h"

#include <cstring>
#include <new>
#include <vector>

#include "com/bstr.h"
#include "platform/text.h"
#include "wmi/property_helpers.h"
#include "wmi/wmi_query.h"

namespace zr::wmi {

namespace {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

constexpr wchar_t kComputerSystemClassQuery[] =
    L"SELECT * FROM meta_class WHERE __CLASS = \"ZR_WinComputerSystem\"";

// The class definition of the computer system class (its __PATH and __SERVER).
HRESULT QueryComputerSystemClass(ObjectList* results) {
    return ExecuteQuery(kProviderNamespace, kComputerSystemClassQuery, results, nullptr,
                        kDefaultQueryTimeoutMs);
}

// Keeps the first object a query delivers and lets the others go.
class FirstResult final : public QueryResults {
  public:
    void Add(zr::com::ComPtr<IWbemClassObject> object) override {
        if (!first) first = std::move(object);
    }
    zr::com::ComPtr<IWbemClassObject> first;
};

// The query text and namespace are the same for every full path, which every record asks for:
// made into BSTRs once for the life of the module.
struct ComputerSystemClassQuery {
    zr::com::Bstr ns{kProviderNamespace};
    zr::com::Bstr query{kComputerSystemClassQuery};
};

bool NeedsEscape(wchar_t c) {
    return c == L'"' || c == L'\\';
}

// Key values rarely hold either character: the library's fast search rules that out first.
bool HoldsEscapes(std::wstring_view value) {
    return value.find(L'"') != std::wstring_view::npos || value.find(L'\\') != std::wstring_view::npos;
}

std::size_t EscapedLength(std::wstring_view value) {
    if (!HoldsEscapes(value)) return value.size();
    std::size_t length = value.size();
    for (wchar_t c : value) length += NeedsEscape(c) ? 1 : 0;
    return length;
}

wchar_t* Write(wchar_t* out, std::wstring_view text) {
    return zr::platform::CopyChars(out, text);
}

wchar_t* WriteEscaped(wchar_t* out, std::wstring_view value) {
    if (!HoldsEscapes(value)) return Write(out, value);
    for (wchar_t c : value) {
        if (NeedsEscape(c)) *out++ = L'\\';
        *out++ = c;
    }
    return out;
}

}  // namespace

DWORD LocalComputerName::TryFormat(COMPUTER_NAME_FORMAT format) {
    DWORD size = kFirstCapacity;
    if (GetComputerNameExW(format, first_, &size)) {
        name_ = std::wstring_view(first_, size);
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) return error;
    const DWORD capacity = size + 1;
    // Not zero-filled: the call writes what it returns.
    larger_.reset(new (std::nothrow) wchar_t[capacity]);
    if (!larger_) return ERROR_NOT_ENOUGH_MEMORY;
    size = capacity;
    if (GetComputerNameExW(format, larger_.get(), &size)) {
        name_ = std::wstring_view(larger_.get(), size);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

DWORD LocalComputerName::Read() {
    name_ = {};
    DWORD error = ERROR_SUCCESS;
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameDnsFullyQualified, ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        error = TryFormat(format);
        if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    return error;
}

DWORD GetLocalComputerName(std::wstring* name) {
    name->clear();
    LocalComputerName computer;
    const DWORD error = computer.Read();
    if (error == ERROR_SUCCESS) name->assign(computer.View());
    return error;
}

HRESULT GetComputerSystemPath(std::wstring* path) {
    path->clear();
    ObjectList results;
    const HRESULT hr = QueryComputerSystemClass(&results);
    if (FAILED(hr)) return hr;
    if (results.size() != 1) return zr::com::WbemHr(WBEM_E_FAILED);
    std::wstring class_path;
    // A definition without its path yields no usable path; that is a failure, not success.
    if (FAILED(GetStringProperty(results[0].Get(), L"__PATH", &class_path)))
        return zr::com::WbemHr(WBEM_E_FAILED);
    std::wstring computer;
    if (GetLocalComputerName(&computer) != ERROR_SUCCESS) return zr::com::WbemHr(WBEM_E_FAILED);
    // Escaped as every other key value, so a name holding a quote cannot end the key early.
    *path = zr::platform::FormatW(L"%s.CreationClassName=\"%s\",Name=\"%s\"", class_path.c_str(),
                                  kComputerSystemClass, EscapePathValue(computer).c_str());
    return hr;
}

HRESULT GetChassisPath(std::wstring* path) {
    path->clear();
    ObjectList results;
    const std::wstring query = zr::platform::FormatW(L"SELECT * FROM %s", kChassisClass);
    const HRESULT hr = ExecuteQuery(kProviderNamespace, query, &results, nullptr, kDefaultQueryTimeoutMs);
    if (FAILED(hr)) return hr;
    if (results.size() != 1) return zr::com::WbemHr(WBEM_E_FAILED);
    std::wstring chassis;
    if (FAILED(GetStringProperty(results[0].Get(), L"__PATH", &chassis)))
        return zr::com::WbemHr(WBEM_E_FAILED);
    *path = std::move(chassis);
    return hr;
}

std::wstring MakeFullObjectPath(const std::wstring& ns, const std::wstring& relative_path) {
    return MakeFullObjectPath(std::wstring_view(ns), {PathPiece(relative_path)});
}

std::wstring MakeFullObjectPath(std::wstring_view ns, std::initializer_list<PathPiece> relative_path) {
    static const ComputerSystemClassQuery kQuery;
    FirstResult result;
    const HRESULT hr =
        ExecuteQuery(kQuery.ns.Get(), kQuery.query.Get(), &result, nullptr, kDefaultQueryTimeoutMs);
    // The server's name stays in the variant that the read filled, until the path is written.
    zr::com::Variant holder;
    std::wstring_view server;
    if (SUCCEEDED(hr) && result.first &&
        FAILED(GetStringPropertyView(result.first.Get(), L"__SERVER", &holder, &server))) {
        server = {};
    }

    std::size_t length = 2 + server.size() + 1 + ns.size() + 1;
    for (const PathPiece& piece : relative_path)
        length += piece.escaped ? EscapedLength(piece.text) : piece.text.size();
    std::wstring path(length, L'\0');
    wchar_t* out = path.data();
    out = Write(out, L"\\\\");
    out = Write(out, server);
    *out++ = L'\\';
    out = Write(out, ns);
    *out++ = L':';
    for (const PathPiece& piece : relative_path)
        out = piece.escaped ? WriteEscaped(out, piece.text) : Write(out, piece.text);
    return path;
}

std::wstring EscapePathValue(const std::wstring& value) {
    const std::size_t length = EscapedLength(value);
    if (length == value.size()) return value;
    std::wstring escaped(length, L'\0');
    WriteEscaped(escaped.data(), value);
    return escaped;
}

}  // namespace zr::wmi
