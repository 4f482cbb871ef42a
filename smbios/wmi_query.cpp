/*
 * Runs a WQL query to its end, gathering the returned objects in batches, and uses it to work out
 * which processor packages the management log records as failed. A query goes over the caller's
 * connection or, without one, over a new connection to the given namespace. Log entries come back
 * as raw bytes, from which class, event code, slot and socket are read at fixed offsets.
 */
#include "smbios/wmi_query.h"

#include <array>

#include "com/activation.h"
#include "com/bstr.h"
#include "wmi/property_helpers.h"

namespace zr::smbios {

namespace {

constexpr ULONG kBatchSize = 10;

// Offsets of a management log entry's RawData.
constexpr std::size_t kRawDataCapacity = 256;
constexpr std::size_t kEntryClassOffset = 8;
constexpr std::size_t kEventCodeOffset = 10;
constexpr std::size_t kSocketOffset = 28;
constexpr std::size_t kSlotOffset = 29;
constexpr std::uint16_t kProcessorPackageClass = 5;

}  // namespace

// Returns 0 on success and also when connecting, querying or reading on fails, so 0 with empty
// results does not prove that nothing matched. WBEM_S_TIMEDOUT is the one other value; what
// arrived before it stays in results.
HRESULT ExecuteQuery(const std::wstring& ns, const std::wstring& query,
                     std::vector<zr::com::ComPtr<IWbemClassObject>>* results, IWbemServices* services,
                     std::uint32_t timeout_ms) {
    results->clear();
    zr::com::ComPtr<IWbemServices> connection(services);
    if (!connection) {
        zr::com::ComPtr<IWbemLocator> locator;
        if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    __uuidof(IWbemLocator), locator.PutVoid()))) {
            return 0;
        }
        zr::com::Bstr name(ns);
        if (FAILED(locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          connection.Put()))) {
            return 0;
        }
    }
    zr::com::Bstr language(L"WQL");
    zr::com::Bstr text(query);
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    if (FAILED(connection->ExecQuery(language.Get(), text.Get(),
                                     WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_FORWARD_ONLY, nullptr,
                                     enumerator.Put())) ||
        !enumerator) {
        return 0;
    }
    // The limit applies to each Next call, not to the query as a whole; 0 waits without end.
    const LONG timeout = timeout_ms == 0 ? static_cast<LONG>(WBEM_INFINITE) : static_cast<LONG>(timeout_ms);
    HRESULT result = 0;
    while (true) {
        std::array<IWbemClassObject*, kBatchSize> batch{};
        ULONG returned = 0;
        const HRESULT hr = enumerator->Next(timeout, kBatchSize, batch.data(), &returned);
        // Objects are taken before hr is examined, because the last batch comes short together
        // with WBEM_S_FALSE: 23 objects arrive as 10, 10 and 3.
        for (ULONG i = 0; i < returned && i < kBatchSize; ++i) {
            if (batch[i] != nullptr) results->push_back(zr::com::ComPtr<IWbemClassObject>::Adopt(batch[i]));
        }
        if (hr == zr::com::WbemHr(WBEM_S_TIMEDOUT)) {
            result = zr::com::WbemHr(WBEM_S_TIMEDOUT);
            break;
        }
        if (hr != zr::com::WbemHr(WBEM_S_NO_ERROR)) break;
    }
    return result;
}

bool QueryFailedPackages(FailedPackageSet* set) {
    std::vector<zr::com::ComPtr<IWbemClassObject>> entries;
    // Entries that arrived before a timeout are still evaluated, so the status is not used. Keys
    // are added to whatever the set already holds.
    static_cast<void>(ExecuteQuery(L"root\\ZRX", L"SELECT RawData FROM ZR_CommonLogEntry WHERE Severity > 3",
                                   &entries, nullptr, kDefaultQueryTimeoutMs));
    for (const auto& entry : entries) {
        std::array<std::uint8_t, kRawDataCapacity> data{};
        std::uint32_t count = kRawDataCapacity;
        if (FAILED(zr::wmi::GetByteArrayProperty(entry.Get(), L"RawData", data.data(), &count))) continue;
        // An entry too short to hold the slot byte does not describe a package.
        if (count <= kSlotOffset) continue;
        // Low byte first: bytes 05 00 at offset 8 read as class 5.
        const auto word = [&](std::size_t at) {
            return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
        };
        const std::uint16_t code = word(kEventCodeOffset);
        if (word(kEntryClassOffset) == kProcessorPackageClass && (code == 1 || code == 2)) {
            set->insert(FailedPackageKey(data[kSlotOffset], data[kSocketOffset]));
        }
    }
    return true;
}

}  // namespace zr::smbios
