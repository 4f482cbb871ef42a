// CZRProcessorLocationProv: ZR_ProcessorLocation, the slot and socket of each package.
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_location_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorLocationRecord;
namespace f = zr::inventory::location_flags;

// Name and PhysicalPosition are put under kAlways because together they form the key. The
// remaining rows name their bits in location_flags, so the tag and its description, for instance,
// can be present independently.
constexpr FillRow kFill[] = {
    {L"Name", kAlways, PutField<&R::Name>},
    {L"PhysicalPosition", kAlways, PutField<&R::PhysicalPosition>},
    {L"Address", f::kAddress, PutField<&R::Address>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementLocationTag", f::kElementLocationTag, PutField<&R::ElementLocationTag>},
    {L"ElementLocationTagDesc", f::kElementLocationTagDesc, PutField<&R::ElementLocationTagDesc>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"LocationInfoDesc", f::kLocationInfoDesc, PutField<&R::LocationInfoDesc>},
    {L"LocationInformation", f::kLocationInformation, PutField<&R::LocationInformation>},
};

// Both fields must match. Two locations with the same Name are still told apart by
// PhysicalPosition, so a path needs both values to lead to one of them.
constexpr KeyRule kKeys[] = {
    {L"Name", KeyField<&R::Name>},
    {L"PhysicalPosition", KeyField<&R::PhysicalPosition>},
};

}  // namespace

// The order of the location records matters beyond this class: ZR_ProcessorElementLocation pairs
// location 0 with chip 0, location 1 with chip 1 and so on, without comparing any field.
constexpr ClassTraits CZRProcessorLocationProv = Checked({
    .class_name = L"ZR_ProcessorLocation",
    .provider_name = L"CZRProcessorLocationProv",
    .mutex_name = L"ZRProcessorLocationProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkLocations>,
});

}  // namespace zr::classes
