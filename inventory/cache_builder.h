// BuildCaches: the cache records of a package (level 3) or of one core (levels 1 and 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A cache, core or thread record takes the status of its processor.
template <typename Record>
void TakeStatus(const CProcessorRecord& processor, Record* record) {
    record->HealthState = processor.HealthState;
    record->OperationalStatus = processor.OperationalStatus;
    record->StatusDescriptions = processor.StatusDescriptions;
}

// The name of each descriptor's cache, in the list's order. A name depends on its descriptor
// alone, so a rebuild formats the names once and all its cache records of a descriptor share one
// kept text.
class CacheNames {
  public:
    explicit CacheNames(const std::vector<zr::cpuid::CacheDescriptor>& descriptors);
    std::wstring_view Text(std::size_t i) const { return texts_[i]; }
    const RecordText& Kept(std::size_t i) const { return kept_[i]; }

  private:
    std::vector<std::wstring> texts_;
    std::vector<RecordText> kept_;
};

// core_number: nullopt for the package level. target is emptied first. False when a record's
// object path came out empty; the records appended before stay.
bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target,
                 const std::vector<zr::cpuid::CacheDescriptor>& descriptors, const CacheLayout& layout);
// The same with the descriptors' names made before (from the same descriptors).
bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target,
                 const std::vector<zr::cpuid::CacheDescriptor>& descriptors, const CacheNames& names,
                 const CacheLayout& layout);

}  // namespace zr::inventory
