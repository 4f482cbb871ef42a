// CZRProcessorElementCapabilitiesProv: ZR_ProcessorElementCapabilities, each logical processor
// to the one capabilities record.
#include "classes/association_fills.h"
#include "classes/class_catalog.h"

namespace zr::classes {

namespace {

using namespace zr::provider;

// These names are arrays and not literals at the point of use because the fill and key templates
// take them as template arguments.
inline constexpr wchar_t kCapabilities[] = L"Capabilities";
inline constexpr wchar_t kManagedElement[] = L"ManagedElement";

// Without a capabilities record there is no instance.
void Walk(const WalkContext& context, Walker<NoRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    // This check has to come before the access to record 0, which an empty list doesn't have.
    if (inventory.CapabilitiesCount() == 0) return;
    const auto& capabilities = inventory.GetCapabilities(0).ObjectPath;
    walk.NewGroup();
    // The first end stays the same throughout: two processors give two pairs, both with the path
    // of capabilities record 0.
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        walk.Add(capabilities, inventory.GetProcessor(p).ObjectPath);
    }
}

}  // namespace

// Capabilities is both the first end added by Walk and the first name here; the two orders must
// agree.
constexpr ClassTraits CZRProcessorElementCapabilitiesProv = Checked({
    .class_name = L"ZR_ProcessorElementCapabilities",
    .provider_name = L"CZRProcessorElementCapabilitiesProv",
    .mutex_name = L"ZRProcessorElementCapabilitiesProv",
    .source = SourceKind::kInventory,
    .fill = kFirstThenSecond<kCapabilities, kManagedElement>,
    .keys = kBothEnds<kCapabilities, kManagedElement>,
    .enum_walk = WalkOf<Walk>,
});

}  // namespace zr::classes
