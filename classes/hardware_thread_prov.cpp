// CZRHardwareThreadProv: ZR_HardwareThread, every thread of every core of every processor.
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CHardwareThreadRecord;
namespace f = zr::inventory::thread_flags;

// InstanceID stands under kAlways because it is the key and an instance without it could not be
// addressed. The other rows name a bit of thread_flags, which belongs to the SetMask given in the
// traits below. A new property needs its own bit: borrowing another's would tie the two together.
constexpr FillRow kFill[] = {
    {L"InstanceID", kAlways, PutField<&R::InstanceID>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"EnabledDefault", f::kEnabledDefault, PutField<&R::EnabledDefault>},
    {L"EnabledState", f::kEnabledState, PutField<&R::EnabledState>},
    {L"HealthState", f::kHealthState, PutField<&R::HealthState>},
    {L"InstallDate", f::kInstallDate, PutField<&R::InstallDate>},
    {L"LoadPercentage", f::kLoadPercentage, PutField<&R::LoadPercentage>},
    {L"Name", f::kName, PutField<&R::Name>},
    {L"OperationalStatus", f::kOperationalStatus, PutField<&R::OperationalStatus>},
    {L"OtherEnabledState", f::kOtherEnabledState, PutField<&R::OtherEnabledState>},
    {L"RequestedState", f::kRequestedState, PutField<&R::RequestedState>},
    {L"StatusDescriptions", f::kStatusDescriptions, PutField<&R::StatusDescriptions>},
    {L"TimeOfLastStateChange", f::kTimeOfLastStateChange, PutField<&R::TimeOfLastStateChange>},
};

// InstanceID is the whole key, so it has to be unique over the threads of all cores and
// processors, not just within one core.
constexpr KeyRule kKeys[] = {{L"InstanceID", KeyField<&R::InstanceID>}};

}  // namespace

// A constexpr variable at namespace scope has internal linkage by default. The extern declaration
// in class_catalog.h, included above, gives this one external linkage, which the class table needs
// to take its address from another file.
constexpr ClassTraits CZRHardwareThreadProv = Checked({
    .class_name = L"ZR_HardwareThread",
    .provider_name = L"CZRHardwareThreadProv",
    .mutex_name = L"ZRHardwareThreadProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkThreads>,
});

}  // namespace zr::classes
