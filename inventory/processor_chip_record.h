// The values of one ZR_ProcessorChip instance: one physical processor package.
#pragma once

#include <cstdint>
#include "inventory/record_storage.h"

namespace zr::inventory {

// SetMask bits, one per optional property, in the alphabetical order of the properties.
namespace chip_flags {
inline constexpr std::uint32_t kCanBeFRUed = 0x1;
inline constexpr std::uint32_t kCaption = 0x2;
inline constexpr std::uint32_t kDescription = 0x4;
inline constexpr std::uint32_t kElementName = 0x8;
inline constexpr std::uint32_t kFormFactor = 0x10;
inline constexpr std::uint32_t kHealthState = 0x20;
inline constexpr std::uint32_t kHotSwappable = 0x40;
inline constexpr std::uint32_t kInstallDate = 0x80;
inline constexpr std::uint32_t kManufactureDate = 0x100;
inline constexpr std::uint32_t kManufacturer = 0x200;
inline constexpr std::uint32_t kModel = 0x400;
inline constexpr std::uint32_t kName = 0x800;
inline constexpr std::uint32_t kOperationalStatus = 0x1000;
inline constexpr std::uint32_t kOtherIdentifyingInfo = 0x2000;
inline constexpr std::uint32_t kPartNumber = 0x4000;
inline constexpr std::uint32_t kPoweredOn = 0x8000;
inline constexpr std::uint32_t kProcessorChipRevision = 0x10000;
inline constexpr std::uint32_t kRemovable = 0x20000;
inline constexpr std::uint32_t kRemovalConditions = 0x40000;
inline constexpr std::uint32_t kReplaceable = 0x80000;
inline constexpr std::uint32_t kSerialNumber = 0x100000;
inline constexpr std::uint32_t kSKU = 0x200000;
inline constexpr std::uint32_t kStatus = 0x400000;  // no field; never put
inline constexpr std::uint32_t kStatusDescriptions = 0x800000;
inline constexpr std::uint32_t kTag = 0x1000000;
inline constexpr std::uint32_t kUserTracking = 0x2000000;
inline constexpr std::uint32_t kVendorEquipmentType = 0x4000000;
inline constexpr std::uint32_t kVersion = 0x8000000;
}  // namespace chip_flags

struct CProcessorChipRecord {
    std::uint32_t SetMask = 0;
    bool CanBeFRUed = false;
    bool HotSwappable = false;
    bool PoweredOn = false;
    bool Removable = false;
    bool Replaceable = false;
    // Byte 6 of the OEM processor record (0 without one); pairs the chip with its processor record.
    std::uint8_t ChipId = 0;
    std::uint16_t FormFactor = 0;
    std::uint16_t HealthState = 0;
    std::uint16_t RemovalConditions = 0;
    std::uint16_t Slot = 0;
    std::uint16_t Socket = 0;
    RecordText Caption;
    RecordText Description;
    RecordText ElementName;
    RecordText InstallDate;
    RecordText ManufactureDate;
    RecordText Manufacturer;
    RecordText Model;
    RecordText Name;
    RecordValues<std::uint16_t> OperationalStatus;
    RecordText OtherIdentifyingInfo;
    RecordText PartNumber;
    RecordText ProcessorChipRevision;
    RecordText SerialNumber;
    RecordText SKU;
    RecordValues<RecordText> StatusDescriptions;
    RecordText Tag;  // key, with CreationClassName "ZR_ProcessorChip"
    RecordText UserTracking;
    RecordText VendorEquipmentType;
    RecordText Version;
    // Full object path; empty when no computer name was available.
    RecordText ObjectPath;
};

}  // namespace zr::inventory
