// CZRProcessorCoreProv: ZR_ProcessorCore, every core of every processor.
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorCoreRecord;
namespace f = zr::inventory::core_flags;

// CoreEnabledState and EnabledState are two fields with two bits, and neither stands in for the
// other. The rows are not in strict alphabetical order, as CoreEnabledState follows Description,
// so look through the whole table before adding a property.
constexpr FillRow kFill[] = {
    {L"InstanceID", kAlways, PutField<&R::InstanceID>},
    {L"Bootstrap", f::kBootstrap, PutField<&R::Bootstrap>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Characteristics", f::kCharacteristics, PutField<&R::Characteristics>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"CoreEnabledState", f::kCoreEnabledState, PutField<&R::CoreEnabledState>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"EnabledDefault", f::kEnabledDefault, PutField<&R::EnabledDefault>},
    {L"EnabledState", f::kEnabledState, PutField<&R::EnabledState>},
    {L"HealthState", f::kHealthState, PutField<&R::HealthState>},
    {L"InstallDate", f::kInstallDate, PutField<&R::InstallDate>},
    {L"Name", f::kName, PutField<&R::Name>},
    {L"OperationalStatus", f::kOperationalStatus, PutField<&R::OperationalStatus>},
    {L"OtherEnabledState", f::kOtherEnabledState, PutField<&R::OtherEnabledState>},
    {L"RequestedState", f::kRequestedState, PutField<&R::RequestedState>},
    {L"StatusDescriptions", f::kStatusDescriptions, PutField<&R::StatusDescriptions>},
    {L"TimeOfLastStateChange", f::kTimeOfLastStateChange, PutField<&R::TimeOfLastStateChange>},
};

// The key reads the same field that the fill puts as InstanceID. Its value has to differ between
// cores of different processors too, because nothing else in a path tells them apart.
constexpr KeyRule kKeys[] = {{L"InstanceID", KeyField<&R::InstanceID>}};

}  // namespace

// Being constexpr, the traits are complete before any dynamic initialisation runs, so the class
// table can be used from another file's static initialisers. The designated initialisers must
// follow the member order of ClassTraits, so a new one goes in its place and not simply at the
// end.
constexpr ClassTraits CZRProcessorCoreProv = Checked({
    .class_name = L"ZR_ProcessorCore",
    .provider_name = L"CZRProcessorCoreProv",
    .mutex_name = L"ZRProcessorCoreProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkCores>,
});

}  // namespace zr::classes
