// BuildProcessor, BuildCore, BuildThread: the logical processor of a package with its cores,
// threads and caches.
#pragma once

#include <cstdint>
#include <vector>

#include "inventory/processor_chip_record.h"
#include "inventory/processor_record.h"
#include "smbios/cache_discovery.h"
#include "smbios/smbios_structures.h"

namespace zr::inventory {

class CProcessorInventory;

// processor_number: the entry's 0-based index plus 1. False when the record cannot be kept (no
// capabilities record, or no object path).
[[nodiscard]] bool BuildProcessor(CProcessorInventory& inventory,
                                  const zr::smbios::SmbiosProcessorEntry& entry,
                                  const CProcessorChipRecord& chip, int processor_number,
                                  CProcessorRecord* processor);
[[nodiscard]] bool BuildCore(CProcessorInventory& inventory, const zr::smbios::SmbiosProcessorEntry& entry,
                             int processor_number, int core_number, const CProcessorRecord& processor,
                             CProcessorCoreRecord* core,
                             const std::vector<zr::smbios::CacheDescriptor>& caches);
[[nodiscard]] bool BuildThread(CProcessorInventory& inventory, int processor_number, int core_number,
                               int thread_number, const CProcessorRecord& processor,
                               CHardwareThreadRecord* thread);

}  // namespace zr::inventory
