// The values of one ZR_Processor instance (the logical processor of a package), with the records
// of its cores (ZR_ProcessorCore), their hardware threads (ZR_HardwareThread) and the caches.
#pragma once

#include <cstdint>
#include "inventory/record_storage.h"

#include "inventory/processor_cache_record.h"

namespace zr::inventory {

namespace processor_flags {
// Bits for the SetMask of CProcessorRecord. A speed of 0 there can be a mere default, and the bit
// tells whether the property was set. 0x20020, for example, is kCurrentClockSpeed with
// kMaxClockSpeed.
inline constexpr std::uint32_t kAdditionalAvailability = 0x1;
inline constexpr std::uint32_t kAddressWidth = 0x2;
inline constexpr std::uint32_t kAvailability = 0x4;
inline constexpr std::uint32_t kCaption = 0x8;
inline constexpr std::uint32_t kCharacteristics = 0x10;
inline constexpr std::uint32_t kCurrentClockSpeed = 0x20;
inline constexpr std::uint32_t kCPUStatus = 0x40;
inline constexpr std::uint32_t kDataWidth = 0x80;
inline constexpr std::uint32_t kDescription = 0x100;
// The values skip 0x200 and, further on, 0x400000, so a bit cannot be worked out from a property's
// place in the list.
inline constexpr std::uint32_t kElementName = 0x400;
inline constexpr std::uint32_t kExternalBusClockSpeed = 0x800;
inline constexpr std::uint32_t kFamily = 0x1000;
inline constexpr std::uint32_t kHealthState = 0x2000;
inline constexpr std::uint32_t kIdentifyingDescriptions = 0x4000;
inline constexpr std::uint32_t kInstallDate = 0x8000;
inline constexpr std::uint32_t kLoadPercentage = 0x10000;
inline constexpr std::uint32_t kMaxClockSpeed = 0x20000;
inline constexpr std::uint32_t kName = 0x40000;
inline constexpr std::uint32_t kNumberOfEnabledCores = 0x80000;
inline constexpr std::uint32_t kOperationalStatus = 0x100000;
inline constexpr std::uint32_t kRole = 0x200000;
inline constexpr std::uint32_t kStatusDescriptions = 0x800000;
inline constexpr std::uint32_t kStatusInfo = 0x1000000;
inline constexpr std::uint32_t kStepping = 0x2000000;
inline constexpr std::uint32_t kUniqueID = 0x4000000;
inline constexpr std::uint32_t kUpgradeMethod = 0x8000000;
// Stands outside the alphabetical run, at the next bit above kUpgradeMethod; three higher bits are
// left in the 32-bit mask.
inline constexpr std::uint32_t kEnabledState = 0x10000000;
}  // namespace processor_flags

namespace core_flags {
// Bits for CProcessorCoreRecord. A name can have another value in each namespace: kCaption is 0x8
// for a processor, 0x2 for a core and 0x1 for a thread, so a mask must be tested with the flags of
// its own record.
inline constexpr std::uint32_t kBootstrap = 0x1;
inline constexpr std::uint32_t kCaption = 0x2;
inline constexpr std::uint32_t kDescription = 0x4;
inline constexpr std::uint32_t kCharacteristics = 0x8;
inline constexpr std::uint32_t kEnabledState = 0x10;
inline constexpr std::uint32_t kElementName = 0x20;
inline constexpr std::uint32_t kEnabledDefault = 0x40;
inline constexpr std::uint32_t kHealthState = 0x80;
inline constexpr std::uint32_t kInstallDate = 0x100;
inline constexpr std::uint32_t kName = 0x400;
inline constexpr std::uint32_t kOperationalStatus = 0x800;
inline constexpr std::uint32_t kOtherEnabledState = 0x1000;
inline constexpr std::uint32_t kRequestedState = 0x2000;
inline constexpr std::uint32_t kStatusDescriptions = 0x8000;
inline constexpr std::uint32_t kTimeOfLastStateChange = 0x10000;
inline constexpr std::uint32_t kCoreEnabledState = 0x20000;
}  // namespace core_flags

namespace thread_flags {
inline constexpr std::uint32_t kCaption = 0x1;
inline constexpr std::uint32_t kDescription = 0x2;
inline constexpr std::uint32_t kElementName = 0x4;
inline constexpr std::uint32_t kEnabledState = 0x8;
inline constexpr std::uint32_t kEnabledDefault = 0x10;
inline constexpr std::uint32_t kHealthState = 0x20;
// From here to the end, the names shared with core_flags have the same values there; those above
// differ.
inline constexpr std::uint32_t kInstallDate = 0x100;
inline constexpr std::uint32_t kLoadPercentage = 0x200;
inline constexpr std::uint32_t kName = 0x400;
inline constexpr std::uint32_t kOperationalStatus = 0x800;
inline constexpr std::uint32_t kOtherEnabledState = 0x1000;
inline constexpr std::uint32_t kRequestedState = 0x2000;
inline constexpr std::uint32_t kStatusDescriptions = 0x8000;
inline constexpr std::uint32_t kTimeOfLastStateChange = 0x10000;
}  // namespace thread_flags

// Lives in the rebuild's arena, and the inventory never runs its destructor. A member that owns
// memory elsewhere, such as a std::wstring, would leak at a rebuild, so texts and lists use the
// arena's own types.
struct CHardwareThreadRecord {
    std::uint32_t SetMask = 0;
    std::uint16_t EnabledDefault = 0;
    std::uint16_t EnabledState = 0;
    std::uint16_t HealthState = 0;
    std::uint16_t LoadPercentage = 0;
    std::uint16_t RequestedState = 0;
    RecordText Caption;
    RecordText Description;
    RecordText ElementName;
    // The number is padded to three digits: 7 gives ZRX:ZR_HardwareThread:007, and 1000 takes
    // four. The key has no SetMask bit.
    RecordText InstanceID;  // key: "ZRX:ZR_HardwareThread:%03d"
    RecordText InstallDate;
    RecordText Name;
    RecordValues<std::uint16_t> OperationalStatus;
    RecordText OtherEnabledState;
    RecordValues<RecordText> StatusDescriptions;
    RecordText TimeOfLastStateChange;
    RecordText ObjectPath;
};

// A core holds its threads, and a processor its cores, with no pointer back. The owner of a thread
// is known only by walking down from its CProcessorRecord.
struct CProcessorCoreRecord {
    RecordList<CHardwareThreadRecord> Threads;
    RecordList<CProcessorCacheRecord> Caches;  // core-level caches
    std::uint32_t SetMask = 0;
    bool Bootstrap = false;
    // Separate from EnabledState, with its own bit kCoreEnabledState, so setting one says nothing
    // about the other.
    std::uint16_t CoreEnabledState = 0;
    std::uint16_t EnabledDefault = 0;
    std::uint16_t EnabledState = 0;
    std::uint16_t HealthState = 0;
    std::uint16_t RequestedState = 0;
    RecordText Caption;
    RecordValues<std::uint16_t> Characteristics;
    RecordText Description;
    RecordText ElementName;
    RecordText InstanceID;  // key: "ZRX:ZR_ProcessorCore:%03d"
    RecordText InstallDate;
    RecordText Name;
    RecordValues<std::uint16_t> OperationalStatus;
    RecordText OtherEnabledState;
    RecordValues<RecordText> StatusDescriptions;
    RecordText TimeOfLastStateChange;
    RecordText ObjectPath;
};

// DeviceID, ChipId, ObjectPath and the two lists have no bit in processor_flags. SetMask says
// nothing about them, so an empty path or list has to be tested for directly.
struct CProcessorRecord {
    RecordList<CProcessorCoreRecord> Cores;    // may be empty
    RecordList<CProcessorCacheRecord> Caches;  // package-level caches
    std::uint32_t SetMask = 0;
    std::uint32_t CurrentClockSpeed = 0;
    std::uint32_t ExternalBusClockSpeed = 0;
    std::uint32_t MaxClockSpeed = 0;
    std::uint16_t AddressWidth = 0;
    std::uint16_t Availability = 0;
    std::uint16_t CPUStatus = 0;
    std::uint16_t DataWidth = 0;
    // Starts at 5, where the core and thread records start at 0, so a field cleared to 0 is not
    // the same as a fresh one.
    std::uint16_t EnabledState = 5;
    std::uint16_t Family = 0;
    std::uint16_t HealthState = 0;
    std::uint16_t LoadPercentage = 0;
    // A value of its own, not the size of Cores, which may be empty.
    std::uint16_t NumberOfEnabledCores = 0;
    std::uint16_t StatusInfo = 0;
    std::uint16_t UpgradeMethod = 0;
    // The chip record's ChipId; the realization association pairs chip and processor by it.
    std::uint8_t ChipId = 0;
    RecordValues<std::uint16_t> AdditionalAvailability;
    RecordText Caption;
    RecordValues<std::uint16_t> Characteristics;
    RecordText Description;
    // Package index 0 gives "Proc 1". The number is not padded as in the core and thread keys, so
    // as text "Proc 10" sorts before "Proc 2".
    RecordText DeviceID;  // key: "Proc %d" with the processor number
    RecordText ElementName;
    RecordValues<RecordText> IdentifyingDescriptions;
    RecordText InstallDate;
    RecordText Name;
    RecordValues<std::uint16_t> OperationalStatus;
    RecordText Role;
    RecordValues<RecordText> StatusDescriptions;
    RecordText Stepping;
    RecordText UniqueID;
    RecordText ObjectPath;
};

}  // namespace zr::inventory
