// The values of one ZR_ProcessorLocation instance: where a processor package sits.
#pragma once

#include <cstdint>
#include "inventory/record_storage.h"

namespace zr::inventory {

namespace location_flags {
inline constexpr std::uint32_t kAddress = 0x1;
inline constexpr std::uint32_t kCaption = 0x2;
inline constexpr std::uint32_t kDescription = 0x4;
inline constexpr std::uint32_t kElementLocationTag = 0x8;
inline constexpr std::uint32_t kElementLocationTagDesc = 0x10;
inline constexpr std::uint32_t kElementName = 0x20;
inline constexpr std::uint32_t kLocationInfoDesc = 0x40;
inline constexpr std::uint32_t kLocationInformation = 0x80;
inline constexpr std::uint32_t kName = 0x100;
inline constexpr std::uint32_t kPhysicalPosition = 0x200;
}  // namespace location_flags

struct CProcessorLocationRecord {
    std::uint32_t SetMask = 0;
    std::uint16_t ElementLocationTagDesc = 0;
    RecordText Address;
    RecordText Caption;
    RecordText Description;
    RecordText ElementLocationTag;
    RecordText ElementName;
    RecordValues<std::uint16_t> LocationInfoDesc;
    RecordValues<RecordText> LocationInformation;
    RecordText Name;              // key
    RecordText PhysicalPosition;  // key
    // Full object path; empty when no computer name was available.
    RecordText ObjectPath;
};

}  // namespace zr::inventory
