/*
 * Turns the inventory and the collection list into walker items, without filtering or sorting, so
 * the results follow the order of the source lists. Each walk reads its source through the
 * context, which must have it set because the pointer is dereferenced unchecked. A walk calls
 * NewGroup before the Add calls that belong to that group. The flat walks open one group in total,
 * while the nested ones open one for each inner list.
 */
#include "classes/record_walks.h"

namespace zr::classes {

using zr::inventory::CHardwareThreadRecord;
using zr::inventory::CProcessorCacheRecord;
using zr::inventory::CProcessorCapabilitiesRecord;
using zr::inventory::CProcessorChipRecord;
using zr::inventory::CProcessorCollectionRecord;
using zr::inventory::CProcessorCoreRecord;
using zr::inventory::CProcessorLocationRecord;
using zr::inventory::CProcessorRecord;

void WalkChips(const WalkContext& context, Walker<CProcessorChipRecord>& walk) {
    // Called outside the loop, so all chips share one group, and with no chips the group is still
    // opened but stays empty.
    walk.NewGroup();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.ChipCount(); ++i) {
        const auto& chip = inventory.GetChip(i);
        walk.Add(chip, context.system_path, chip.ObjectPath);
    }
}

void WalkProcessors(const WalkContext& context, Walker<CProcessorRecord>& walk) {
    walk.NewGroup();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.ProcessorCount(); ++i) {
        const auto& processor = inventory.GetProcessor(i);
        // The walk only passes the system path on, the same one for each processor, so it has to
        // be in the context beforehand.
        walk.Add(processor, context.system_path, processor.ObjectPath);
    }
}

void WalkLocations(const WalkContext& context, Walker<CProcessorLocationRecord>& walk) {
    walk.NewGroup();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.LocationCount(); ++i) {
        const auto& location = inventory.GetLocation(i);
        // No containing path is given, so a class using this walk can take only the second end
        // from it.
        walk.Add(location, {}, location.ObjectPath);
    }
}

void WalkCapabilities(const WalkContext& context, Walker<CProcessorCapabilitiesRecord>& walk) {
    walk.NewGroup();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.CapabilitiesCount(); ++i) {
        const auto& capabilities = inventory.GetCapabilities(i);
        walk.Add(capabilities, {}, capabilities.ObjectPath);
    }
}

void WalkCollections(const WalkContext& context, Walker<CProcessorCollectionRecord>& walk) {
    walk.NewGroup();
    const auto& list = *context.env.collections;
    // Both ends are empty here: a class has to work from the record alone.
    for (std::size_t i = 0; i < list.RecordCount(); ++i) walk.Add(list.GetRecord(i), {}, {});
}

void WalkCores(const WalkContext& context, Walker<CProcessorCoreRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        // Two processors with four cores each give two groups of four.
        walk.NewGroup();
        for (const auto& core : processor.Cores) walk.Add(core, processor.ObjectPath, core.ObjectPath);
    }
}

void WalkThreads(const WalkContext& context, Walker<CHardwareThreadRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        for (const auto& core : inventory.GetProcessor(p).Cores) {
            // Opened per core, not per processor: two processors with four cores of two threads
            // give eight groups of two. A processor without cores opens none.
            walk.NewGroup();
            for (const auto& thread : core.Threads) walk.Add(thread, core.ObjectPath, thread.ObjectPath);
        }
    }
}

namespace {

void AppendCaches(const zr::inventory::RecordList<CProcessorCacheRecord>& caches,
                  zr::inventory::TextView user, Walker<CProcessorCacheRecord>& walk) {
    // Runs even for an empty cache list, so the number of groups depends on cores and processors,
    // not on caches.
    walk.NewGroup();
    for (const auto& cache : caches) walk.Add(cache, cache.ObjectPath, user);
}

}  // namespace

void WalkCachesCoresFirst(const WalkContext& context, Walker<CProcessorCacheRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        // A processor with four cores yields five groups: four from this loop, then its own.
        for (const auto& core : processor.Cores) AppendCaches(core.Caches, core.ObjectPath, walk);
        AppendCaches(processor.Caches, processor.ObjectPath, walk);
    }
}

void WalkCachesPackageFirst(const WalkContext& context, Walker<CProcessorCacheRecord>& walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        // Only the order within a processor differs from WalkCachesCoresFirst; the next processor
        // still starts after this one's cores.
        AppendCaches(processor.Caches, processor.ObjectPath, walk);
        for (const auto& core : processor.Cores) AppendCaches(core.Caches, core.ObjectPath, walk);
    }
}

}  // namespace zr::classes
