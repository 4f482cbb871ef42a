// CZRProcessorCoreComponentProv: ZR_ProcessorCoreComponent, each processor to its cores.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"
#include "classes/record_walks.h"

namespace zr::classes {

using namespace zr::provider;

// WalkCores serves ZR_ProcessorCore as well, which uses the core record, while this class uses
// just the two ends. The walk must go on supplying both. A processor with four cores gives four
// instances with the same GroupComponent.
constexpr ClassTraits CZRProcessorCoreComponentProv = Checked({
    .class_name = L"ZR_ProcessorCoreComponent",
    .provider_name = L"CZRProcessorCoreComponentProv",
    .mutex_name = L"ZRProcessorCoreComponentProv",
    .source = SourceKind::kInventory,
    .fill = kSecondThenFirst<kGroupComponent, kPartComponent>,
    .keys = kBothEnds<kGroupComponent, kPartComponent>,
    .enum_walk = WalkOf<WalkCores>,
});

}  // namespace zr::classes
