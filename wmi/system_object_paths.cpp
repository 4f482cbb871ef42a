#include "wmi/system_object_paths.h"

#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "com/bstr.h"
#include "com/variant.h"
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

// The string system property "__SERVER" of an object, read as the string getter reads a text
// (empty when the read fails or gives no string), in a variant of its own that is freed when
// this goes: every record's path reads it, so the variant's set-up and release are done here
// rather than through the general calls.
class ServerNameRead {
  public:
    ServerNameRead() { std::memset(static_cast<void*>(&value_), 0, sizeof(value_)); }  // VariantInit
    ServerNameRead(const ServerNameRead&) = delete;
    ServerNameRead& operator=(const ServerNameRead&) = delete;
    ~ServerNameRead() {
        if (value_.vt == VT_BSTR) {
            SysFreeString(value_.bstrVal);
        } else {
            VariantClear(&value_);
        }
    }

    std::wstring_view Read(IWbemClassObject* object) {
        if (FAILED(object->Get(L"__SERVER", 0, &value_, nullptr, nullptr)) || value_.vt != VT_BSTR ||
            value_.bstrVal == nullptr) {
            return {};
        }
        return std::wstring_view(value_.bstrVal, SysStringLen(value_.bstrVal));
    }

  private:
    VARIANT value_;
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

#if defined(__SSE2__)
// Key values rarely hold either character: they are copied a vector at a time and looked through
// as they are copied, with no library call for either.
constexpr std::size_t kLane = sizeof(__m128i) / sizeof(wchar_t);

__m128i Splat(wchar_t c) {
    if constexpr (sizeof(wchar_t) == 4) {
        return _mm_set1_epi32(static_cast<int>(c));
    } else {
        return _mm_set1_epi16(static_cast<short>(c));
    }
}

// Copies one vector of characters; the lanes that need escaping.
__m128i CopyLane(const wchar_t* at, wchar_t* out) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    if constexpr (sizeof(wchar_t) == 4) {
        return _mm_or_si128(_mm_cmpeq_epi32(chars, Splat(L'"')), _mm_cmpeq_epi32(chars, Splat(L'\\')));
    } else {
        return _mm_or_si128(_mm_cmpeq_epi16(chars, Splat(L'"')), _mm_cmpeq_epi16(chars, Splat(L'\\')));
    }
}

// Copies the value as it is; false when it holds a character to escape (the copy is then no use).
bool CopyPlain(wchar_t* out, std::wstring_view value) {
    const std::size_t n = value.size();
    if (n < kLane) {
        bool found = false;
        for (std::size_t i = 0; i < n; ++i) found |= NeedsEscape(out[i] = value[i]);
        return !found;
    }
    const wchar_t* const in = value.data();
    __m128i hits = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 2 * kLane <= n; i += 2 * kLane) {
        hits = _mm_or_si128(
            hits, _mm_or_si128(CopyLane(in + i, out + i), CopyLane(in + i + kLane, out + i + kLane)));
    }
    if (i + kLane <= n) {
        hits = _mm_or_si128(hits, CopyLane(in + i, out + i));
        i += kLane;
    }
    // The rest as the last whole vector, overlapping what was copied.
    if (i < n) hits = _mm_or_si128(hits, CopyLane(in + n - kLane, out + n - kLane));
    return _mm_movemask_epi8(hits) == 0;
}
#else
bool CopyPlain(wchar_t* out, std::wstring_view value) {
    bool found = false;
    for (std::size_t i = 0; i < value.size(); ++i) found |= NeedsEscape(out[i] = value[i]);
    return !found;
}
#endif

// The value with a backslash before each '"' and '\\'.
wchar_t* WriteEscaped(wchar_t* out, std::wstring_view value) {
    if (CopyPlain(out, value)) return out + value.size();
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
    return TryLarger(format, size);
}

DWORD LocalComputerName::TryLarger(COMPUTER_NAME_FORMAT format, DWORD needed) {
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) return error;
    const DWORD capacity = needed + 1;
    // Not zero-filled: the call writes what it returns.
    larger_.reset(new (std::nothrow) wchar_t[capacity]);
    if (!larger_) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD size = capacity;
    if (GetComputerNameExW(format, larger_.get(), &size)) {
        name_ = std::wstring_view(larger_.get(), size);
        return ERROR_SUCCESS;
    }
    return GetLastError();
}

DWORD LocalComputerName::Read() {
    name_ = {};
    // Every record's path reads the name: the first format in the first buffer nearly always
    // answers, and is asked here without going through the list.
    if (TryFormat(ComputerNameDnsFullyQualified) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return TryOtherFormats();
}

DWORD LocalComputerName::TryOtherFormats() {
    DWORD error = ERROR_SUCCESS;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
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
    PathText path;
    WriteFullObjectPath(ns, relative_path, &path);
    return path.str();
}

void WriteFullObjectPath(std::wstring_view ns, std::initializer_list<PathPiece> relative_path,
                         PathText* path) {
    static const ComputerSystemClassQuery kQuery;
    FirstResult result;
    const HRESULT hr =
        ExecuteQuery(kQuery.ns.Get(), kQuery.query.Get(), &result, nullptr, kDefaultQueryTimeoutMs);
    // The server's name stays in the variant that the read filled, until the path is written.
    ServerNameRead holder;
    std::wstring_view server;
    if (SUCCEEDED(hr) && result.first) server = holder.Read(result.first.Get());

    // Room for every key value escaped whole, so that each is searched only as it is written.
    std::size_t room = 2 + server.size() + 1 + ns.size() + 1;
    for (const PathPiece& piece : relative_path)
        room += piece.escaped ? 2 * piece.text.size() : piece.text.size();
    wchar_t* const start = path->Prepare(room);
    wchar_t* p = start;
    *p++ = L'\\';
    *p++ = L'\\';
    p = zr::platform::CopyChars(p, server);
    *p++ = L'\\';
    p = zr::platform::CopyChars(p, ns);
    *p++ = L':';
    for (const PathPiece& piece : relative_path)
        p = piece.escaped ? WriteEscaped(p, piece.text) : zr::platform::CopyChars(p, piece.text);
    path->Finish(static_cast<std::size_t>(p - start));
}

std::wstring EscapePathValue(const std::wstring& value) {
    zr::platform::InlineText<127> escaped;
    wchar_t* const start = escaped.Prepare(2 * value.size());
    escaped.Finish(static_cast<std::size_t>(WriteEscaped(start, value) - start));
    return escaped.str();
}

}  // namespace zr::wmi
