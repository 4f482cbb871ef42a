// Dynamic providers as WMI activates them: the class's Provider qualifier names a __Win32Provider
// registration, whose CLSID is created in-process through the registry; the object is initialised
// once and then kept, one per class, for the life of the host, so its caches carry over from one
// request to the next. Provider objects are called from many threads at once, never serialised.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "com/com_ptr.h"
#include "host/repository/repository.h"
#include "wmi/wbem_interfaces.h"

namespace zr::host {

inline constexpr wchar_t kProviderLocale[] = L"MS_409";

// Creates and initialises one provider object: CoCreateInstance(CLSID, null, CLSCTX_INPROC_SERVER,
// __uuidof(IWbemProviderInit)), QueryInterface IWbemServices, Initialize(null, 0, namespace, "MS_409",
// the namespace's services, null, an init sink) and its reported status.
// WBEM_E_PROVIDER_LOAD_FAILURE (with a message) when any step fails.
[[nodiscard]] HRESULT ActivateProvider(Repository& repository, const ProviderRegistration& registration,
                                       const std::wstring& ns, zr::com::ComPtr<IWbemServices>* provider,
                                       std::string* error);

// "0x80041002 (WBEM_E_NOT_FOUND)", or the number alone for a status without a name.
std::string HresultText(HRESULT hr);

// Loads a provider library, calls one of its exports (DllRegisterServer, DllUnregisterServer)
// and unloads it again. The export's status; E_FAIL with a message when the library or the export
// is missing.
[[nodiscard]] HRESULT CallProviderLibraryExport(const std::string& library_path, const char* export_name,
                                                std::string* error);

class ProviderCache {
  public:
    static ProviderCache& Instance();

    // The provider object of a dynamic class, activated on first use (a failed activation is
    // tried again on the next request). WBEM_E_PROVIDER_NOT_FOUND when no registration serves the
    // class, WBEM_E_PROVIDER_LOAD_FAILURE when activation fails.
    [[nodiscard]] HRESULT Get(Repository& repository, const std::wstring& ns, const std::wstring& class_name,
                              zr::com::ComPtr<IWbemServices>* provider, std::string* error);
    // Releases every provider object (their libraries may then be unloaded).
    void ReleaseAll();

  private:
    struct Entry {
        std::mutex activation;  // one activation at a time per class
        zr::com::ComPtr<IWbemServices> provider;
    };
    std::mutex mutex_;
    std::map<std::wstring, std::shared_ptr<Entry>> entries_;  // key: "NS:CLASS" upper-cased
};

}  // namespace zr::host
