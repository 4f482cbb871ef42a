// The values of the one ZR_ProcessorCapabilities instance: core and thread counts per package.
#pragma once

#include <cstdint>
#include "inventory/record_storage.h"

namespace zr::inventory {

namespace capabilities_flags {
inline constexpr std::uint32_t kCaption = 0x1;
inline constexpr std::uint32_t kDescription = 0x2;
inline constexpr std::uint32_t kElementName = 0x8;
inline constexpr std::uint32_t kElementNameEditSupported = 0x10;
inline constexpr std::uint32_t kInstanceID = 0x20;  // the key is put whatever this bit says
inline constexpr std::uint32_t kMaxElementNameLen = 0x40;
inline constexpr std::uint32_t kNumberOfHardwareThreads = 0x80;
inline constexpr std::uint32_t kNumberOfProcessorCores = 0x100;
inline constexpr std::uint32_t kRequestedStatesSupported = 0x200;
}  // namespace capabilities_flags

inline constexpr const wchar_t* kCapabilitiesInstanceId = L"ZRX:ZR_ProcessorCapabilities:001";

struct CProcessorCapabilitiesRecord {
    std::uint32_t SetMask = 0;
    bool ElementNameEditSupported = false;
    std::uint16_t MaxElementNameLen = 0;
    std::uint16_t NumberOfHardwareThreads = 0;
    std::uint16_t NumberOfProcessorCores = 0;
    RecordText Caption;
    RecordText Description;
    RecordText ElementName;
    RecordText InstanceID;  // key
    RecordValues<std::uint16_t> RequestedStatesSupported;
    RecordText ObjectPath;
};

}  // namespace zr::inventory
