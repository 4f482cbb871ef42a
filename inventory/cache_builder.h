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

// What BuildCaches makes of a descriptor list under one layout, worked out once for a rebuild:
// the name of each descriptor's cache (all records of a descriptor share one kept text), and for
// each kind of call (the package, core 1, any other core) the descriptors that give records there,
// in list order, with their record counts. A call's list ends with the shared level 2 cache, after
// which that call gives nothing.
class CachePlan {
  public:
    struct Entry {
        std::size_t descriptor;  // the index in the list
        std::size_t records;
        bool shared_level2;
    };
    struct Call {
        std::vector<Entry> entries;
        std::size_t records = 0;
    };

    CachePlan(const std::vector<zr::cpuid::CacheDescriptor>& descriptors, const CacheLayout& layout);

    const CacheLayout& Layout() const { return layout_; }
    const zr::cpuid::CacheDescriptor& Descriptor(std::size_t i) const { return descriptors_[i]; }
    std::wstring_view Name(std::size_t i) const { return names_[i]; }
    const RecordText& KeptName(std::size_t i) const { return kept_names_[i]; }
    // The call for the package (no core number) or for a core.
    const Call& For(std::optional<int> core_number) const {
        return !core_number ? package_ : *core_number == 1 ? first_core_ : other_core_;
    }

  private:
    std::vector<zr::cpuid::CacheDescriptor> descriptors_;
    CacheLayout layout_;
    std::vector<std::wstring> names_;
    std::vector<RecordText> kept_names_;
    Call package_;
    Call first_core_;
    Call other_core_;
};

// core_number: nullopt for the package level. target is emptied first. False when a record's
// object path came out empty; the records appended before stay.
bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target,
                 const std::vector<zr::cpuid::CacheDescriptor>& descriptors, const CacheLayout& layout);
// The same from a plan of the descriptors; `key_at` holds where the key was found in the last
// cache path (see RecordText::PartOr).
bool BuildCaches(const CProcessorRecord& processor, int processor_number, std::optional<int> core_number,
                 RecordList<CProcessorCacheRecord>* target, const CachePlan& plan, std::size_t* key_at);

}  // namespace zr::inventory
