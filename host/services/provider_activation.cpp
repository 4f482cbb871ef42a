/*
 * Turns a class name into a ready provider object and keeps that object for later requests.
 * ProviderCache::Get finds the registration, picks the entry for namespace and class under the
 * map's lock, then activates under the entry's own lock, so a slow activation does not hold up
 * requests for other classes. ActivateProvider creates the object, takes its IWbemServices,
 * initialises it and waits for the status sent through the sink; the caller's pointer is set after
 * all of that has succeeded.
 */
#include "host/services/provider_activation.h"

#include <chrono>
#include <cstdio>

#include "com/activation.h"
#include "host/services/object_sink.h"
#include "host/services/services.h"
#include "platform/text.h"

namespace zr::host {
namespace {

// How long Initialize may take to report through its sink after it returned.
constexpr std::chrono::seconds kInitStatusWait{30};

}  // namespace

std::string HresultText(HRESULT hr) {
    // The prefix, eight digits and the terminator take 11 of the 16 bytes.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    const char* name = HresultName(hr);
    return name != nullptr && *name != '\0' ? std::string(buffer) + " (" + name + ")" : std::string(buffer);
}

HRESULT CallProviderLibraryExport(const std::string& library_path, const char* export_name,
                                  std::string* error) {
    void* library = zr::com::LoadInprocServer(zr::platform::Utf8ToWide(library_path), error);
    if (library == nullptr) return E_FAIL;
    using ExportFn = HRESULT (*)();
    auto function = reinterpret_cast<ExportFn>(zr::com::GetInprocServerExport(library, export_name));
    HRESULT hr = E_FAIL;
    if (function == nullptr) {
        *error = library_path + " exports no " + export_name;
    } else {
        hr = function();
        if (FAILED(hr)) *error = std::string(export_name) + " failed with " + HresultText(hr);
    }
    // Comes after the call and its error text, since function points into the library's code. It
    // also runs when the export is missing, so each successful load is paired with a release.
    zr::com::FreeInprocServer(library);
    return hr;
}

HRESULT ActivateProvider(Repository& repository, const ProviderRegistration& registration,
                         const std::wstring& ns, zr::com::ComPtr<IWbemServices>* provider,
                         std::string* error) {
    const std::string name = zr::platform::WideToUtf8(registration.name);
    // The text keeps the failed step's own status, while the caller gets the one load failure code
    // whatever the step was.
    auto fail = [&](const std::string& what, HRESULT hr) {
        *error = "provider " + name + ": " + what + " failed with " + HresultText(hr);
        return zr::com::WbemHr(WBEM_E_PROVIDER_LOAD_FAILURE);
    };
    zr::com::ComPtr<IWbemProviderInit> init;
    HRESULT hr = CoCreateInstance(registration.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IWbemProviderInit), init.PutVoid());
    if (FAILED(hr))
        return fail("CoCreateInstance(" + zr::platform::WideToUtf8(registration.clsid_text) + ")", hr);
    zr::com::ComPtr<IWbemServices> services;
    hr = init.As(&services);
    if (FAILED(hr)) return fail("QueryInterface(IWbemServices)", hr);
    zr::com::ComPtr<IWbemServices> namespace_services = Services::Create(ns, &repository);
    zr::com::ComPtr<ProviderInitSink> sink = ProviderInitSink::Create();
    // Writable copies, since ns and the locale are const and Initialize takes non-const text.
    std::wstring ns_buffer = ns;
    std::wstring locale_buffer = kProviderLocale;
    hr = init->Initialize(nullptr, 0, ns_buffer.data(), locale_buffer.data(), namespace_services.Get(),
                          nullptr, sink.Get());
    if (FAILED(hr)) return fail("Initialize", hr);
    // A successful return from Initialize is not yet readiness: the provider may report later
    // through the sink. No report within the wait counts as a load failure.
    std::optional<LONG> status = sink->WaitForStatus(kInitStatusWait);
    if (!status) {
        *error = "provider " + name + ": Initialize reported no status";
        return zr::com::WbemHr(WBEM_E_PROVIDER_LOAD_FAILURE);
    }
    if (FAILED(*status)) return fail("Initialize (through its sink)", *status);
    *provider = std::move(services);
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

ProviderCache& ProviderCache::Instance() {
    static ProviderCache* cache = new ProviderCache();  // outlives static destruction order
    return *cache;
}

HRESULT ProviderCache::Get(Repository& repository, const std::wstring& ns, const std::wstring& class_name,
                           zr::com::ComPtr<IWbemServices>* provider, std::string* error) {
    ProviderRegistration registration;
    if (!repository.FindProvider(ns, class_name, &registration)) {
        *error = "no provider registration serves class " + zr::platform::WideToUtf8(class_name);
        return zr::com::WbemHr(WBEM_E_PROVIDER_NOT_FOUND);
    }
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto& slot = entries_[zr::platform::ToUpper(ns + L":" + class_name)];
        if (!slot) slot = std::make_shared<Entry>();
        // The shared copy keeps the entry and its mutex alive once mutex_ is released, even if
        // ReleaseAll empties the map meanwhile.
        entry = slot;
    }
    std::lock_guard activation(entry->activation);
    // Threads that waited here during a first activation find the provider set and skip their own.
    if (!entry->provider) {
        zr::com::ComPtr<IWbemServices> created;
        const HRESULT hr = ActivateProvider(repository, registration, ns, &created, error);
        if (FAILED(hr)) return hr;
        entry->provider = std::move(created);
    }
    *provider = entry->provider;
    return zr::com::WbemHr(WBEM_S_NO_ERROR);
}

void ProviderCache::ReleaseAll() {
    std::map<std::wstring, std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        // Taken out under mutex_ but released outside it, so Get is not blocked while providers
        // shut down. Each entry's lock then waits for an activation still in progress.
        entries.swap(entries_);
    }
    for (auto& [key, entry] : entries) {
        std::lock_guard activation(entry->activation);
        entry->provider.Reset();
    }
}

}  // namespace zr::host
