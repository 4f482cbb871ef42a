// BuildCaches: the cache records of a package (level 3) or of one core (levels 1 and 2).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cpuid/cache_discovery.h"
#include "inventory/processor_cache_record.h"
#include "inventory/processor_record.h"

namespace zr::inventory {

// The inventory's gathered counts that decide the shared level 2 expansion.
struct CacheLayout {
    std::uint16_t CoresPerPackage = 0;
    std::uint16_t ThreadsPerCore = 0;
};

// core_number: nullopt for the package level. target is emptied first. False when a record's
// object path came out empty; the records appended before stay.
bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target,
                 const std::vector<zr::cpuid::CacheDescriptor>& descriptors, const CacheLayout& layout);

}  // namespace zr::inventory
