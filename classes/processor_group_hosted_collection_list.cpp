/*
 * Holds one association pair, built by the first Refresh and left unchanged afterwards. HasChanged
 * goes through Refresh, so either may come first, but one of them must run before the pair is
 * read, since PairCount and GetPair build nothing. The mutex covers the build and the reading of
 * the generation.
 */
#include "classes/processor_group_hosted_collection_list.h"

#include "classes/collection_path.h"
#include "inventory/change_counter.h"

namespace zr::classes {

CZRProcessorGroupHostedCollectionList::CZRProcessorGroupHostedCollectionList(SystemPathFn system_path)
    : system_path_(system_path) {
    mutex_.SetName(L"CZRProcessorGroupHostedCollectionList");
}

std::uint32_t CZRProcessorGroupHostedCollectionList::Refresh() {
    zr::sync::ScopedLock<zr::sync::CMutex> lock(mutex_);
    if (!built_) {
        generation_ = zr::inventory::NextGeneration(generation_);
        pairs_.clear();
        built_ = true;
        std::wstring system;
        // An unavailable computer system leaves the end empty for the list's life.
        (void)system_path_(&system);
        pairs_.push_back(CAssociationPair{std::move(system), CollectionPath()});
    }
    return generation_;
}

bool CZRProcessorGroupHostedCollectionList::HasChanged(std::uint32_t& held) {
    // The returned copy is compared, not the member, so no lock is needed here. A caller whose
    // held value was updated gets false from then on, as the generation moves just once.
    const std::uint32_t generation = Refresh();
    if (generation == held) return false;
    held = generation;
    return true;
}

}  // namespace zr::classes
