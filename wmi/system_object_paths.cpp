#include "wmi/system_object_paths.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/system_info.h"
#include "platform/text.h"
#include "wmi/property_helpers.h"
#include "wmi/wmi_query.h"

namespace zr::wmi {

namespace {

constexpr DWORD kNameCapacity = 4096;

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

// The class definition of the computer system class (its __PATH and __SERVER).
HRESULT QueryComputerSystemClass(ObjectList* results) {
    const std::wstring query =
        zr::platform::FormatW(L"SELECT * FROM meta_class WHERE __CLASS = \"%s\"", kComputerSystemClass);
    return ExecuteQuery(kProviderNamespace, query, results, nullptr, kDefaultQueryTimeoutMs);
}

// One format of the computer name: 0 and the name, or the error of the attempt.
DWORD TryComputerName(COMPUTER_NAME_FORMAT format, std::wstring* name) {
    try {
        // Not zero-filled: the call writes what it returns, and this runs for every record path.
        auto buffer = std::make_unique_for_overwrite<wchar_t[]>(kNameCapacity);
        DWORD size = kNameCapacity;
        if (GetComputerNameExW(format, buffer.get(), &size)) {
            name->assign(buffer.get(), size);
            return ERROR_SUCCESS;
        }
        DWORD error = GetLastError();
        if (error != ERROR_MORE_DATA) return error;
        const DWORD capacity = size + 1;
        buffer = std::make_unique_for_overwrite<wchar_t[]>(capacity);
        size = capacity;
        if (GetComputerNameExW(format, buffer.get(), &size)) {
            name->assign(buffer.get(), size);
            return ERROR_SUCCESS;
        }
        return GetLastError();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

}  // namespace

DWORD GetLocalComputerName(std::wstring* name) {
    name->clear();
    DWORD error = ERROR_SUCCESS;
    for (COMPUTER_NAME_FORMAT format :
         {ComputerNameDnsFullyQualified, ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        std::wstring found;
        error = TryComputerName(format, &found);
        if (error == ERROR_SUCCESS) {
            *name = std::move(found);
            return ERROR_SUCCESS;
        }
    }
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
    ObjectList results;
    std::wstring server;
    const HRESULT hr = QueryComputerSystemClass(&results);
    if (SUCCEEDED(hr) && !results.empty()) {
        std::wstring value;
        if (SUCCEEDED(GetStringProperty(results[0].Get(), L"__SERVER", &value))) server = std::move(value);
    }
    return zr::platform::FormatW(L"\\\\%s\\%s:%s", server.c_str(), ns.c_str(), relative_path.c_str());
}

std::wstring EscapePathValue(const std::wstring& value) {
    std::wstring escaped;
    escaped.reserve(value.size());
    for (wchar_t c : value) {
        if (c == L'"' || c == L'\\') escaped.push_back(L'\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace zr::wmi
