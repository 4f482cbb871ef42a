// CZRProcessorGroupHostedCollectionProv: ZR_ProcessorGroupHostedCollection, the computer system
// to the collection. It reads no inventory: its one pair is its own list object's.
#include <memory>

#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/processor_group_hosted_collection_list.h"
#include "wmi/system_object_paths.h"

namespace zr::classes {

namespace {

using namespace zr::provider;

void Walk(const WalkContext& context, Walker<NoRecord>& walk) {
    // The cast is unchecked, so own_list must be non-null and the very type that MakeList creates.
    // Change the two together.
    const auto& list = static_cast<const CZRProcessorGroupHostedCollectionList&>(*context.own_list);
    walk.NewGroup();
    // Before the list's first Refresh there are no pairs and the walk adds nothing. A pair whose
    // system path could not be had is still added, with an empty first end.
    for (std::size_t i = 0; i < list.PairCount(); ++i) {
        const CAssociationPair& pair = list.GetPair(i);
        walk.Add(pair.first, pair.second);
    }
}

// Supplies the real source of the computer system's path; the list itself takes any function of
// that signature.
std::unique_ptr<IGenerationSource> MakeList() {
    return std::make_unique<CZRProcessorGroupHostedCollectionList>(zr::wmi::GetComputerSystemPath);
}

}  // namespace

// The source kOwnList and make_own_list belong together: Walk reads the list from the context and
// never touches the inventory.
constexpr ClassTraits CZRProcessorGroupHostedCollectionProv = Checked({
    .class_name = L"ZR_ProcessorGroupHostedCollection",
    .provider_name = L"CZRProcessorGroupHostedCollectionProv",
    .mutex_name = L"CZRProcessorGroupHostedCollectionProv",
    .source = SourceKind::kOwnList,
    .fill = kFirstThenSecond<kAntecedent, kDependent>,
    .keys = kBothEnds<kAntecedent, kDependent>,
    .enum_walk = WalkOf<Walk>,
    .reuse_cached = true,
    .make_own_list = MakeList,
});

}  // namespace zr::classes
