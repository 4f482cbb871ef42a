// BuildProcessor, BuildCore, BuildThread: the logical processor of a package with its cores,
// threads and caches.
#pragma once

#include <cstdint>
#include <vector>

#include "inventory/processor_chip_record.h"
#include "inventory/processor_record.h"
#include "inventory/rebuild_context.h"

namespace zr::inventory {

// The processor number is the package's index plus 1. False when the record cannot be kept (no
// capabilities record, or no object path).
[[nodiscard]] bool BuildProcessor(RebuildContext& context, const PackageInput& package,
                                  const CProcessorChipRecord& chip, CProcessorRecord* processor);
[[nodiscard]] bool BuildCore(RebuildContext& context, const PackageInput& package, int core_number,
                             const CProcessorRecord& processor, CProcessorCoreRecord* core);

}  // namespace zr::inventory
