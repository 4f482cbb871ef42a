/*
 * Collects the slot and socket of processor packages named in severe management log entries. Each
 * entry's raw bytes are read into a fixed buffer, checked for length, filtered by entry class and
 * event code, and reduced to a key. Repeated entries for a package leave one key in the set, which
 * BuildChip later consumes.
 */
#include "inventory/failed_packages.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "platform/little_endian_reader.h"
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
    // After a time-out the entries that came are used.
    static_cast<void>(zr::wmi::ExecuteQuery(zr::wmi::kProviderNamespace,
                                            L"SELECT RawData FROM ZR_CommonLogEntry WHERE Severity > 3",
                                            &entries, nullptr, zr::wmi::kDefaultQueryTimeoutMs));
    for (const auto& entry : entries) {
        std::array<std::uint8_t, kRawDataCapacity> data{};
        // Capacity going in, byte count coming out, so it is set anew for each entry.
        std::uint32_t count = kRawDataCapacity;
        if (FAILED(zr::wmi::GetByteArrayProperty(entry.Get(), L"RawData", data.data(), &count))) continue;
        // An entry too short to hold the slot byte does not describe a package.
        const zr::platform::LittleEndianReader raw{
            std::span<const std::uint8_t>(data).first(std::min<std::size_t>(count, data.size()))};
        // The slot byte has the highest offset used, so this one check covers all four reads
        // below: 30 bytes pass, 29 do not.
        if (!raw.Has(kSlotOffset, 1)) continue;
        const std::uint16_t code = *raw.U16(kEventCodeOffset);
        if (*raw.U16(kEntryClassOffset) == kProcessorPackageClass && (code == 1 || code == 2)) {
            // The key is slot first, although the socket byte comes first in the data.
            set->insert(FailedPackageKey(*raw.U8(kSlotOffset), *raw.U8(kSocketOffset)));
        }
    }
    return true;
}

}  // namespace zr::inventory
