// CZRProcessorChipProv: ZR_ProcessorChip, one instance per processor package.
#include "classes/class_catalog.h"
#include "classes/class_names.h"
#include "classes/record_walks.h"
#include "inventory/processor_chip_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorChipRecord;
namespace f = zr::inventory::chip_flags;

// CreationClassName is the one row that takes its value from a constant and not from the record,
// and the one row under kAlways. Every other row, Tag included, names its bit in chip_flags.
// PutText takes the text as a template argument, which can't be a string literal, so the class
// name has to be a named array.
constexpr FillRow kFill[] = {
    {L"CreationClassName", kAlways, PutText<kProcessorChipClass>},
    {L"CanBeFRUed", f::kCanBeFRUed, PutField<&R::CanBeFRUed>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"FormFactor", f::kFormFactor, PutField<&R::FormFactor>},
    {L"HealthState", f::kHealthState, PutField<&R::HealthState>},
    {L"HotSwappable", f::kHotSwappable, PutField<&R::HotSwappable>},
    {L"InstallDate", f::kInstallDate, PutField<&R::InstallDate>},
    {L"ManufactureDate", f::kManufactureDate, PutField<&R::ManufactureDate>},
    {L"Manufacturer", f::kManufacturer, PutField<&R::Manufacturer>},
    {L"Model", f::kModel, PutField<&R::Model>},
    {L"Name", f::kName, PutField<&R::Name>},
    {L"OperationalStatus", f::kOperationalStatus, PutField<&R::OperationalStatus>},
    {L"OtherIdentifyingInfo", f::kOtherIdentifyingInfo, PutField<&R::OtherIdentifyingInfo>},
    {L"PartNumber", f::kPartNumber, PutField<&R::PartNumber>},
    {L"PoweredOn", f::kPoweredOn, PutField<&R::PoweredOn>},
    {L"ProcessorChipRevision", f::kProcessorChipRevision, PutField<&R::ProcessorChipRevision>},
    {L"Removable", f::kRemovable, PutField<&R::Removable>},
    {L"RemovalConditions", f::kRemovalConditions, PutField<&R::RemovalConditions>},
    {L"Replaceable", f::kReplaceable, PutField<&R::Replaceable>},
    {L"SerialNumber", f::kSerialNumber, PutField<&R::SerialNumber>},
    {L"SKU", f::kSKU, PutField<&R::SKU>},
    {L"StatusDescriptions", f::kStatusDescriptions, PutField<&R::StatusDescriptions>},
    {L"Tag", f::kTag, PutField<&R::Tag>},
    {L"UserTracking", f::kUserTracking, PutField<&R::UserTracking>},
    {L"VendorEquipmentType", f::kVendorEquipmentType, PutField<&R::VendorEquipmentType>},
    {L"Version", f::kVersion, PutField<&R::Version>},
};

// Both keys are compared, the class name against the same array that the fill puts, so the two
// can't drift apart. For example, a path with the Tag of a chip but ZR_Processor as its
// CreationClassName matches no chip. ZR_ProcessorCacheMemory differs here: it reads its
// CreationClassName without comparing it.
constexpr KeyRule kKeys[] = {
    {L"CreationClassName", KeyText<kProcessorChipClass>},
    {L"Tag", KeyField<&R::Tag>},
};

}  // namespace

// The chip records walked here also supply, through their ObjectPath, the Member end of
// ZR_PhysicalMemberOfProcessorCollection and the Element end of ZR_ProcessorElementLocation. A
// change to the keys of this class must therefore be carried into that path too, or those
// associations would point at nothing.
constexpr ClassTraits CZRProcessorChipProv = Checked({
    .class_name = kProcessorChipClass,
    .provider_name = L"CZRProcessorChipProv",
    .mutex_name = L"ZRProcessorChipProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkChips>,
});

}  // namespace zr::classes
