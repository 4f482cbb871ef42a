// CZRProcessorCollectionProv: ZR_ProcessorCollection, the one collection of all packages. Its
// records and generation are those of the collection list, not of the inventory.
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_collection_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorCollectionRecord;

constexpr FillRow kFill[] = {
    {L"Caption", kAlways, PutField<&R::Caption>},
    {L"Description", kAlways, PutField<&R::Description>},
    {L"ElementName", kAlways, PutField<&R::ElementName>},
    {L"GroupOperationalStatus", kAlways, PutField<&R::GroupOperationalStatus>},
    {L"GroupStatusDescriptions", kAlways, PutField<&R::GroupStatusDescriptions>},
    {L"InstanceID", kAlways, PutField<&R::InstanceID>},
};

constexpr KeyRule kKeys[] = {{L"InstanceID", KeyField<&R::InstanceID>}};

}  // namespace

constexpr ClassTraits CZRProcessorCollectionProv = Checked({
    .class_name = L"ZR_ProcessorCollection",
    .provider_name = L"CZRProcessorCollectionProv",
    .mutex_name = L"ZRProcessorCollectionProv",
    .source = SourceKind::kCollectionList,
    .fill = kFill,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkCollections>,
    .reuse_cached = true,
});

}  // namespace zr::classes
