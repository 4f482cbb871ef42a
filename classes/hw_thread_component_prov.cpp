// CZRHWThreadComponentProv: ZR_HWThreadComponent, each core to its hardware threads.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/record_walks.h"

namespace zr::classes {

using namespace zr::provider;

// The template arguments bind names to ends: GroupComponent is the first end, the core, and
// PartComponent the second, the thread. Swapping them would reverse the association, not just the
// order of the puts. With kAlways rows alone, no set_mask is needed.
constexpr ClassTraits CZRHWThreadComponentProv = Checked({
    .class_name = L"ZR_HWThreadComponent",
    .provider_name = L"CZRHWThreadComponentProv",
    .mutex_name = L"ZRHWThreadComponentProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kGroupComponent, kPartComponent>,
    .keys = kBothEnds<kGroupComponent, kPartComponent>,
    .enum_walk = WalkOf<WalkThreads>,
});

}  // namespace zr::classes
