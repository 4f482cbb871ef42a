// CZRAssociatedProcessorCacheMemoryProv: ZR_AssociatedProcessorCacheMemory, each cache to the
// processor or core that uses it, with the cache's organisation.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "inventory/processor_cache_record.h"

namespace zr::classes {

namespace {

using namespace zr::provider;
using R = zr::inventory::CProcessorCacheRecord;
namespace f = zr::inventory::cache_flags;

// The two ends come from different places: Antecedent is the cache record's own ObjectPath, while
// Dependent is the second end that the walk hands over beside the record. Both are put under
// kAlways because they are the keys of the association. Each Other...Description row has a bit of
// its own, apart from the bit of the value it describes, so one can be set without the other.
constexpr FillRow kFill[] = {
    {L"Antecedent", kAlways, PutField<&R::ObjectPath>},
    {L"Dependent", kAlways, PutSecondEnd},
    {L"Associativity", f::kAssociativity, PutField<&R::Associativity>},
    {L"CacheType", f::kCacheType, PutField<&R::CacheType>},
    {L"Level", f::kLevel, PutField<&R::Level>},
    {L"LineSize", f::kLineSize, PutField<&R::LineSize>},
    {L"OtherAssociativityDescription", f::kOtherAssociativityDescription,
     PutField<&R::OtherAssociativityDescription>},
    {L"OtherCacheTypeDescription", f::kOtherCacheTypeDescription, PutField<&R::OtherCacheTypeDescription>},
    {L"OtherLevelDescription", f::kOtherLevelDescription, PutField<&R::OtherLevelDescription>},
    {L"OtherReadPolicyDescription", f::kOtherReadPolicyDescription, PutField<&R::OtherReadPolicyDescription>},
    {L"OtherWritePolicyDescription", f::kOtherWritePolicyDescription,
     PutField<&R::OtherWritePolicyDescription>},
    {L"ReadPolicy", f::kReadPolicy, PutField<&R::ReadPolicy>},
    {L"WritePolicy", f::kWritePolicy, PutField<&R::WritePolicy>},
};

// The key for Antecedent compares the same record field that the fill puts there, so a path taken
// from an enumerated instance leads back to its pair. Both ends have to be compared, as one cache
// path alone need not tell which user of the cache is meant.
constexpr KeyRule kKeys[] = {
    {kAntecedent, KeyField<&R::ObjectPath>},
    {kDependent, KeySecondEnd},
};

}  // namespace

// The mutex name keeps the leading C here, whereas ZR_ProcessorCacheMemory drops it, so the name
// can't be derived from the provider name by one rule.
constexpr ClassTraits CZRAssociatedProcessorCacheMemoryProv = Checked({
    .class_name = L"ZR_AssociatedProcessorCacheMemory",
    .provider_name = L"CZRAssociatedProcessorCacheMemoryProv",
    .mutex_name = L"CZRAssociatedProcessorCacheMemoryProv",
    .source = SourceKind::kInventory,
    .fill = kFill,
    .set_mask = MaskOf<&R::SetMask>,
    .keys = kKeys,
    .enum_walk = WalkOf<WalkCachesPackageFirst>,
});

}  // namespace zr::classes
