#include "inventory/failed_packages.h"

#include <array>
#include <vector>

#include "wmi/property_helpers.h"
#include "wmi/system_object_paths.h"
#include "wmi/wmi_query.h"

namespace zr::inventory {

namespace {

// Offsets of a management log entry's RawData.
constexpr std::size_t kRawDataCapacity = 256;
constexpr std::size_t kEntryClassOffset = 8;
constexpr std::size_t kEventCodeOffset = 10;
constexpr std::size_t kSocketOffset = 28;
constexpr std::size_t kSlotOffset = 29;
constexpr std::uint16_t kProcessorPackageClass = 5;

}  // namespace

bool QueryFailedPackages(FailedPackageSet* set) {
    std::vector<zr::com::ComPtr<IWbemClassObject>> entries;
    static_cast<void>(zr::wmi::ExecuteQuery(zr::wmi::kProviderNamespace,
                                            L"SELECT RawData FROM ZR_CommonLogEntry WHERE Severity > 3",
                                            &entries, nullptr, zr::wmi::kDefaultQueryTimeoutMs));
    for (const auto& entry : entries) {
        std::array<std::uint8_t, kRawDataCapacity> data{};
        std::uint32_t count = kRawDataCapacity;
        if (FAILED(zr::wmi::GetByteArrayProperty(entry.Get(), L"RawData", data.data(), &count))) continue;
        // An entry too short to hold the slot byte does not describe a package.
        if (count <= kSlotOffset) continue;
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

}  // namespace zr::inventory
