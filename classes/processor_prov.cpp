// CZRProcessorProv: ZR_Processor, the logical processor of each package.
#include "classes/class_catalog.h"
#include "classes/class_names.h"
#include "classes/record_walks.h"
#include "inventory/processor_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorRecord;
namespace f = zr::inventory::processor_flags;

// The order of the puts is not the order of the bits (CPUStatus before CurrentClockSpeed,
// EnabledState after ElementName).
constexpr FillRow kFill[] = {
    {L"CreationClassName", kAlways, PutText<kProcessorClass>},
    {L"DeviceID", kAlways, PutField<&R::DeviceID>},
    {L"SystemCreationClassName", kAlways, PutSystemClassName},
    {L"SystemName", kAlways, PutComputerName},
    {L"AdditionalAvailability", f::kAdditionalAvailability, PutField<&R::AdditionalAvailability>},
    {L"AddressWidth", f::kAddressWidth, PutField<&R::AddressWidth>},
    {L"Availability", f::kAvailability, PutField<&R::Availability>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Characteristics", f::kCharacteristics, PutField<&R::Characteristics>},
    {L"CPUStatus", f::kCPUStatus, PutField<&R::CPUStatus>},
    {L"CurrentClockSpeed", f::kCurrentClockSpeed, PutField<&R::CurrentClockSpeed>},
    {L"DataWidth", f::kDataWidth, PutField<&R::DataWidth>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"EnabledState", f::kEnabledState, PutField<&R::EnabledState>},
    {L"ExternalBusClockSpeed", f::kExternalBusClockSpeed, PutField<&R::ExternalBusClockSpeed>},
    {L"Family", f::kFamily, PutField<&R::Family>},
    {L"HealthState", f::kHealthState, PutField<&R::HealthState>},
    {L"IdentifyingDescriptions", f::kIdentifyingDescriptions, PutField<&R::IdentifyingDescriptions>},
    {L"InstallDate", f::kInstallDate, PutField<&R::InstallDate>},
    {L"LoadPercentage", f::kLoadPercentage, PutField<&R::LoadPercentage>},
    {L"MaxClockSpeed", f::kMaxClockSpeed, PutField<&R::MaxClockSpeed>},
    {L"Name", f::kName, PutField<&R::Name>},
    {L"NumberOfEnabledCores", f::kNumberOfEnabledCores, PutField<&R::NumberOfEnabledCores>},
    {L"OperationalStatus", f::kOperationalStatus, PutField<&R::OperationalStatus>},
    {L"Role", f::kRole, PutField<&R::Role>},
    {L"StatusDescriptions", f::kStatusDescriptions, PutField<&R::StatusDescriptions>},
    {L"StatusInfo", f::kStatusInfo, PutField<&R::StatusInfo>},
    {L"Stepping", f::kStepping, PutField<&R::Stepping>},
    {L"UniqueID", f::kUniqueID, PutField<&R::UniqueID>},
    {L"UpgradeMethod", f::kUpgradeMethod, PutField<&R::UpgradeMethod>},
};

// The system keys are not read: a path with any system name finds the processor.
constexpr KeyRule kKeys[] = {
    {L"CreationClassName", KeyText<kProcessorClass>},
    {L"DeviceID", KeyField<&R::DeviceID>},
};

}  // namespace

// Ties the tables above to the processor records: WalkProcessors supplies them, set_mask names the
// member that the processor_flags rows refer to, and kKeys picks one by DeviceID. The class name
// comes from the same constant as the CreationClassName put and compared above, so a rename in
// class_names.h reaches all three. The record's ObjectPath also serves as the ManagedElement end
// of ZR_ProcessorElementCapabilities, so a change of keys has to be carried into that path.
// Checked is evaluated at compile time because the variable is constexpr, which means that
// whatever it is given must be a constant expression too.
constexpr ClassTraits CZRProcessorProv = Checked({
    .class_name = kProcessorClass,
    .provider_name = L"CZRProcessorProv",
    .mutex_name = L"ZRProcessorProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkProcessors>,
    .reuse_cached = true,
});

}  // namespace zr::classes
