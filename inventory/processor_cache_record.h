// The values of one ZR_ProcessorCacheMemory instance and of the ZR_AssociatedProcessorCacheMemory
// instance that links it to its processor or core.
#pragma once

#include <cstdint>
#include "inventory/record_storage.h"

namespace zr::inventory {

// Bits 0x1 to 0x80 belong to the cache class, the rest to the association.
namespace cache_flags {
inline constexpr std::uint32_t kBlockSize = 0x1;
inline constexpr std::uint32_t kCaption = 0x2;
inline constexpr std::uint32_t kDescription = 0x4;
inline constexpr std::uint32_t kElementName = 0x8;
inline constexpr std::uint32_t kHealthState = 0x10;
inline constexpr std::uint32_t kNumberOfBlocks = 0x20;
inline constexpr std::uint32_t kOperationalStatus = 0x40;
inline constexpr std::uint32_t kStatusDescriptions = 0x80;
inline constexpr std::uint32_t kAssociativity = 0x100;
inline constexpr std::uint32_t kCacheType = 0x200;
inline constexpr std::uint32_t kLevel = 0x400;
inline constexpr std::uint32_t kLineSize = 0x800;
inline constexpr std::uint32_t kOtherAssociativityDescription = 0x1000;
inline constexpr std::uint32_t kOtherCacheTypeDescription = 0x2000;
inline constexpr std::uint32_t kOtherLevelDescription = 0x4000;
inline constexpr std::uint32_t kOtherReadPolicyDescription = 0x8000;
inline constexpr std::uint32_t kOtherWritePolicyDescription = 0x10000;
inline constexpr std::uint32_t kReadPolicy = 0x20000;
inline constexpr std::uint32_t kWritePolicy = 0x40000;
}  // namespace cache_flags

struct CProcessorCacheRecord {
    std::uint32_t SetMask = 0;
    std::uint32_t LineSize = 0;  // of the association
    // ZR_ProcessorCacheMemory
    std::uint64_t BlockSize = 0;
    std::uint64_t NumberOfBlocks = 0;
    std::uint16_t HealthState = 0;
    // ZR_AssociatedProcessorCacheMemory
    std::uint16_t Associativity = 0;
    std::uint16_t CacheType = 0;
    std::uint16_t Level = 0;  // CIM level code: 3, 4, 5 for levels 1, 2, 3; 0 unknown
    std::uint16_t ReadPolicy = 0;
    std::uint16_t WritePolicy = 0;
    // ZR_ProcessorCacheMemory
    RecordText Caption;
    RecordText Description;
    RecordText DeviceID;  // key, with CreationClassName, SystemCreationClassName, SystemName
    RecordText ElementName;
    RecordValues<std::uint16_t> OperationalStatus;
    RecordValues<RecordText> StatusDescriptions;
    RecordText ObjectPath;
    // ZR_AssociatedProcessorCacheMemory
    RecordText OtherAssociativityDescription;
    RecordText OtherCacheTypeDescription;
    RecordText OtherLevelDescription;
    RecordText OtherReadPolicyDescription;
    RecordText OtherWritePolicyDescription;
};

}  // namespace zr::inventory
