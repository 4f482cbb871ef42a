// CZRProcessorCacheMemoryProv: ZR_ProcessorCacheMemory, every cache of every core and package.
#include "classes/class_catalog.h"
#include "classes/class_names.h"
#include "classes/record_walks.h"
#include "inventory/processor_cache_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorCacheRecord;
namespace f = zr::inventory::cache_flags;

constexpr FillRow kFill[] = {
    {L"CreationClassName", kAlways, PutText<kProcessorCacheMemoryClass>},
    {L"SystemCreationClassName", kAlways, PutSystemClassName},
    {L"DeviceID", kAlways, PutField<&R::DeviceID>},
    {L"SystemName", kAlways, PutComputerName},
    {L"BlockSize", f::kBlockSize, PutField<&R::BlockSize>},
    {L"Caption", f::kCaption, PutField<&R::Caption>},
    {L"Description", f::kDescription, PutField<&R::Description>},
    {L"ElementName", f::kElementName, PutField<&R::ElementName>},
    {L"HealthState", f::kHealthState, PutField<&R::HealthState>},
    {L"NumberOfBlocks", f::kNumberOfBlocks, PutField<&R::NumberOfBlocks>},
    {L"OperationalStatus", f::kOperationalStatus, PutField<&R::OperationalStatus>},
    {L"StatusDescriptions", f::kStatusDescriptions, PutField<&R::StatusDescriptions>},
};

// All four keys are read; only DeviceID decides.
constexpr KeyRule kKeys[] = {
    {L"CreationClassName", nullptr},
    {L"DeviceID", KeyField<&R::DeviceID>},
    {L"SystemCreationClassName", nullptr},
    {L"SystemName", nullptr},
};

}  // namespace

// An enumeration lists the core caches of a processor before its own; a get looks at the
// processor's own caches first, so a DeviceID that both share finds the package-level one.
constexpr ClassTraits CZRProcessorCacheMemoryProv = Checked({
    .class_name = kProcessorCacheMemoryClass,
    .provider_name = L"CZRProcessorCacheMemoryProv",
    .mutex_name = L"ZRProcessorCacheMemoryProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkCachesCoresFirst>,
    .get_walk = WalkOf<WalkCachesPackageFirst>,
});

}  // namespace zr::classes
