// CZRProcessorElementLocationProv: ZR_ProcessorElementLocation, each package to its location at
// the same index.
#include <algorithm>

#include "classes/association_fills.h"
#include "classes/class_catalog.h"

namespace zr::classes {

namespace {

using namespace zr::provider;

inline constexpr wchar_t kPhysicalLocation[] = L"PhysicalLocation";
inline constexpr wchar_t kElement[] = L"Element";

// Lists of unequal length give as many pairs as the shorter has records.
void Walk(const WalkContext& context, Walker<NoRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    const std::size_t count = std::min(inventory.ChipCount(), inventory.LocationCount());
    walk.NewGroup();
    for (std::size_t i = 0; i < count; ++i) {
        walk.Add(inventory.GetLocation(i).ObjectPath, inventory.GetChip(i).ObjectPath);
    }
}

}  // namespace

constexpr ClassTraits CZRProcessorElementLocationProv = Checked({
    .class_name = L"ZR_ProcessorElementLocation",
    .provider_name = L"CZRProcessorElementLocationProv",
    .mutex_name = L"ZRProcessorElementLocationProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kPhysicalLocation, kElement>,
    .keys = kBothEnds<kPhysicalLocation, kElement>,
    .enum_walk = WalkOf<Walk>,
});

}  // namespace zr::classes
