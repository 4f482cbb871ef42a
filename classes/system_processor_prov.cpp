// CZRSystemProcessorProv: ZR_SystemProcessor, the computer system to each logical processor.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/record_walks.h"
#include "wmi/system_object_paths.h"

namespace zr::classes {

using namespace zr::provider;

// The system path is looked up before any lock; the GroupComponent of a path is not compared.
constexpr ClassTraits CZRSystemProcessorProv = Checked({
    .class_name = L"ZR_SystemProcessor",
    .provider_name = L"CZRSystemProcessorProv",
    .mutex_name = L"ZRSystemProcessorProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kGroupComponent, kPartComponent>,
    .keys = kSecondEndOnly<kGroupComponent, kPartComponent>,
    .enum_walk = WalkOf<WalkProcessors>,
    .reuse_cached = true,
    .system_path = zr::wmi::GetComputerSystemPath,
});

}  // namespace zr::classes
