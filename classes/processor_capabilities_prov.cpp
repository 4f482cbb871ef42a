// CZRProcessorCapabilitiesProv: ZR_ProcessorCapabilities, the core and thread counts.
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_capabilities_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorCapabilitiesRecord;
namespace f = zr::inventory::capabilities_flags;

// NumberOfHardwareThreads and NumberOfProcessorCores have separate bits, so a record can carry one
// count without the other. The same holds for ElementNameEditSupported and MaxElementNameLen,
// where neither row implies its neighbour.
constexpr FillRow kFill[] = {
    {L"InstanceID", kAlways, PutField<&R::InstanceID>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"ElementNameEditSupported", f::kElementNameEditSupported, PutField<&R::ElementNameEditSupported>},
    {L"MaxElementNameLen", f::kMaxElementNameLen, PutField<&R::MaxElementNameLen>},
    {L"NumberOfHardwareThreads", f::kNumberOfHardwareThreads, PutField<&R::NumberOfHardwareThreads>},
    {L"NumberOfProcessorCores", f::kNumberOfProcessorCores, PutField<&R::NumberOfProcessorCores>},
    {L"RequestedStatesSupported", f::kRequestedStatesSupported, PutField<&R::RequestedStatesSupported>},
};

// A change of this key has to be matched in the record's ObjectPath, which
// ZR_ProcessorElementCapabilities gives as its Capabilities end; otherwise that end would name no
// instance.
constexpr KeyRule kKeys[] = {{L"InstanceID", KeyField<&R::InstanceID>}};

}  // namespace

// WalkCapabilities reads from the inventory, as the kInventory source states, and set_mask names
// the member whose bits the flagged rows of kFill refer to. Flags and mask must come from the same
// record type.
constexpr ClassTraits CZRProcessorCapabilitiesProv = Checked({
    .class_name = L"ZR_ProcessorCapabilities",
    .provider_name = L"CZRProcessorCapabilitiesProv",
    .mutex_name = L"ZRProcessorCapabilitiesProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkCapabilities>,
    .reuse_cached = true,
});

}  // namespace zr::classes
