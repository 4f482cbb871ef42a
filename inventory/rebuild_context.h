// What one rebuild of the inventory hands its builders: the values gathered from the whole table before any
// record is built, the caches of the executing processor (enumerated and planned once per rebuild) and the
// core and thread instance counters, which start anew with every rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cpuid/cache_discovery.h"
#include "inventory/cache_builder.h"
#include "smbios/package_position.h"
#include "smbios/smbios_structures.h"

namespace zr::inventory {

class RebuildContext {
  public:
    std::wstring architecture;
    std::uint16_t cores_per_package = 0;
    std::uint16_t threads_per_core = 0;
    bool has_capabilities = false;

    // The caches of the processor that runs the rebuild; they stand for every package.
    const std::vector<zr::cpuid::CacheDescriptor>& Caches() {
        if (!caches_) {
            caches_.emplace();
            static_cast<void>(zr::cpuid::EnumerateCaches(&*caches_));  // none found: no cache records
        }
        return *caches_;
    }
    // What the cache builder makes of them under the gathered counts (which are set before the
    // first record is built), with the names made where the rebuild keeps its texts.
    const CachePlan& CachesPlan() {
        if (!cache_plan_) cache_plan_.emplace(Caches(), CacheLayout{cores_per_package, threads_per_core});
        return *cache_plan_;
    }
    // The number of the next core or thread instance (1 first).
    std::uint32_t NextCoreInstance() { return ++core_instances_; }
    std::uint32_t NextThreadInstance() { return ++thread_instances_; }

    // Where the key was found in the last path of a cache, core and thread record (see
    // RecordText::PartOr).
    std::size_t cache_key_at = 0;
    std::size_t core_key_at = 0;
    std::size_t thread_key_at = 0;

  private:
    std::optional<std::vector<zr::cpuid::CacheDescriptor>> caches_;
    std::optional<CachePlan> cache_plan_;
    std::uint32_t core_instances_ = 0;
    std::uint32_t thread_instances_ = 0;
};

// One populated processor socket as the builders see it; its OEM record is looked up once.
struct PackageInput {
    std::size_t index;  // the 0-based position of the entry among the type 4 structures
    const zr::smbios::SmbiosProcessorEntry& entry;
    const zr::smbios::OemProcessorRecord* oem;  // null: the table has none for this package
    zr::smbios::PackagePosition position;
};

}  // namespace zr::inventory
