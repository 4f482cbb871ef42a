// CZRRealizesProcessorProv: ZR_RealizesProcessor, each package to the logical processors that
// share its ChipId.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"

namespace zr::classes {

namespace {

using namespace zr::provider;

// One list per chip: the processors with its ChipId (all of them for a get, which accepts any
// existing package with any existing processor).
void WalkRealizations(const WalkContext& context, Walker<NoRecord>& walk, bool equal_chip_id_only) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t c = 0; c < inventory.ChipCount(); ++c) {
        const auto& chip = inventory.GetChip(c);
        walk.NewGroup();
        for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
            const auto& processor = inventory.GetProcessor(p);
            if (equal_chip_id_only && processor.ChipId != chip.ChipId) continue;
            walk.Add(chip.ObjectPath, processor.ObjectPath);
        }
    }
}

void EnumWalk(const WalkContext& context, Walker<NoRecord>& walk) {
    WalkRealizations(context, walk, true);
}
void GetWalk(const WalkContext& context, Walker<NoRecord>& walk) {
    WalkRealizations(context, walk, false);
}

}  // namespace

constexpr ClassTraits CZRRealizesProcessorProv = Checked({
    .class_name = L"ZR_RealizesProcessor",
    .provider_name = L"CZRRealizesProcessorProv",
    .mutex_name = L"ZRRealizesProcessorProv",
    .source = SourceKind::kInventory,
    .fill = kFirstThenSecond<kAntecedent, kDependent>,
    .keys = kBothEnds<kAntecedent, kDependent>,
    .enum_walk = WalkOf<EnumWalk>,
    .get_walk = WalkOf<GetWalk>,
});

}  // namespace zr::classes
