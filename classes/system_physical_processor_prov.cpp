// CZRSystemPhysicalProcessorProv: ZR_SystemPhysicalProcessor, the chassis to each package.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "wmi/system_object_paths.h"

namespace zr::classes {

using namespace zr::provider;

// The chassis path is looked up before any lock; the GroupComponent of a path is not compared.
constexpr ClassTraits CZRSystemPhysicalProcessorProv = Checked({
    .class_name = L"ZR_SystemPhysicalProcessor",
    .provider_name = L"CZRSystemPhysicalProcessorProv",
    .mutex_name = L"ZRSystemPhysicalProcessorProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kGroupComponent, kPartComponent>,
    .keys = kSecondEndOnly<kGroupComponent, kPartComponent>,
    .enum_walk = WalkOf<WalkChips>,
    .reuse_cached = true,
    .system_path = zr::wmi::GetChassisPath,
});

}  // namespace zr::classes
