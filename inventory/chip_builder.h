// BuildChip: the package and location records of one populated processor socket.
#pragma once

#include <cstddef>

#include "inventory/processor_chip_record.h"
#include "inventory/processor_location_record.h"
#include "smbios/smbios_structures.h"
#include "smbios/wmi_query.h"

namespace zr::inventory {

class CProcessorInventory;

// index: the 0-based position of the entry among the type 4 structures. A failed-package key that
// matches this package is removed from failed. True when both object paths were formed; both
// records are filled either way.
[[nodiscard]] bool BuildChip(CProcessorInventory& inventory, std::size_t index,
                             const zr::smbios::SmbiosProcessorEntry& entry,
                             zr::smbios::FailedPackageSet* failed, CProcessorChipRecord* chip,
                             CProcessorLocationRecord* location);

}  // namespace zr::inventory
