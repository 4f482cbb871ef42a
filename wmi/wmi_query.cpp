#include "wmi/wmi_query.h"

#include <array>

#include "com/activation.h"

namespace zr::wmi {

namespace {

constexpr ULONG kBatchSize = 10;

class ListResults final : public QueryResults {
  public:
    explicit ListResults(std::vector<zr::com::ComPtr<IWbemClassObject>>* list) : list_(list) {}
    void Add(zr::com::ComPtr<IWbemClassObject> object) override { list_->push_back(std::move(object)); }

  private:
    std::vector<zr::com::ComPtr<IWbemClassObject>>* list_;
};

}  // namespace

HRESULT ExecuteQuery(const std::wstring& ns, const std::wstring& query,
                     std::vector<zr::com::ComPtr<IWbemClassObject>>* results, IWbemServices* services,
                     std::uint32_t timeout_ms) {
    results->clear();
    const zr::com::Bstr name(ns);
    const zr::com::Bstr text(query);
    ListResults list(results);
    return ExecuteQuery(name.Get(), text.Get(), &list, services, timeout_ms);
}

namespace {

// A connection of its own to the namespace through the administrative locator; false when either
// step fails.
bool Connect(BSTR ns, zr::com::ComPtr<IWbemServices>* connection) {
    zr::com::ComPtr<IWbemLocator> locator;
    return SUCCEEDED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWbemLocator), locator.PutVoid())) &&
           SUCCEEDED(
               locator->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, connection->Put()));
}

// Every object of the enumeration, fetched a batch at a time; WBEM_S_TIMEDOUT when a fetch ran out
// of time, otherwise 0.
HRESULT FetchAll(IEnumWbemClassObject* enumerator, QueryResults* results, std::uint32_t timeout_ms) {
    const LONG timeout = timeout_ms == 0 ? static_cast<LONG>(WBEM_INFINITE) : static_cast<LONG>(timeout_ms);
    while (true) {
        std::array<IWbemClassObject*, kBatchSize> batch{};
        ULONG returned = 0;
        const HRESULT hr = enumerator->Next(timeout, kBatchSize, batch.data(), &returned);
        for (ULONG i = 0; i < returned && i < kBatchSize; ++i) {
            if (batch[i] != nullptr) results->Add(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        }
        if (hr == zr::com::WbemHr(WBEM_S_TIMEDOUT)) return zr::com::WbemHr(WBEM_S_TIMEDOUT);
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) return 0;
    }
}

}  // namespace

HRESULT ExecuteQuery(BSTR ns, BSTR query, QueryResults* results, IWbemServices* services,
                     std::uint32_t timeout_ms) {
    // The query language is the same for every query: one BSTR for the life of the module.
    static const zr::com::Bstr kLanguage(L"WQL");
    zr::com::ComPtr<IWbemServices> own;
    if (services == nullptr) {
        if (!Connect(ns, &own)) return 0;
        services = own.Get();
    }
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    if (FAILED(services->ExecQuery(kLanguage.Get(), query,
                                   WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                   enumerator.Put())) ||
        !enumerator) {
        return 0;
    }
    return FetchAll(enumerator.Get(), results, timeout_ms);
}

}  // namespace zr::wmi
