// CZRPhysicalMemberOfProcessorCollectionProv: ZR_PhysicalMemberOfProcessorCollection, each
// package to the collection.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/collection_path.h"

namespace zr::classes {

namespace {

using namespace zr::provider;

inline constexpr wchar_t kCollection[] = L"Collection";
inline constexpr wchar_t kMember[] = L"Member";

// The collection path is formed under the locks, once per walk.
void Walk(const WalkContext& context, Walker<NoRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    const std::wstring collection = CollectionPath();
    walk.NewGroup();
    for (std::size_t c = 0; c < inventory.ChipCount(); ++c) {
        walk.Add(collection, inventory.GetChip(c).ObjectPath);
    }
}

}  // namespace

// The Collection of a path is read but not compared: the instance found carries the collection's
// own path.
constexpr ClassTraits CZRPhysicalMemberOfProcessorCollectionProv = Checked({
    .class_name = L"ZR_PhysicalMemberOfProcessorCollection",
    .provider_name = L"CZRPhysicalMemberOfProcessorCollectionProv",
    .mutex_name = L"ZRPhysicalMemberOfProcessorCollectionProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kCollection, kMember>,
    .keys = kSecondEndOnly<kCollection, kMember>,
    .enum_walk = WalkOf<Walk>,
});

}  // namespace zr::classes
