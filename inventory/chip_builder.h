// BuildChip: the package and location records of one populated processor socket.
#pragma once

#include <cstddef>

#include "inventory/failed_packages.h"
#include "inventory/processor_chip_record.h"
#include "inventory/processor_location_record.h"
#include "inventory/rebuild_context.h"

namespace zr::inventory {

// A failed-package key that matches this package is removed from failed. True when both object
// paths were formed; both records are filled either way.
[[nodiscard]] bool BuildChip(const RebuildContext& context, const PackageInput& package,
                             FailedPackageSet* failed, CProcessorChipRecord* chip,
                             CProcessorLocationRecord* location);

}  // namespace zr::inventory
