#include "classes/record_walks.h"

namespace zr::classes {

using zr::provider::RecordWalk;
using zr::provider::WalkContext;
using zr::provider::WalkGroup;
using zr::provider::WalkItem;

void WalkChips(const WalkContext& context, RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.ChipCount(); ++i) {
        const auto& chip = inventory.GetChip(i);
        group.push_back(WalkItem{&chip, context.system_path, chip.ObjectPath});
    }
}

void WalkProcessors(const WalkContext& context, RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.ProcessorCount(); ++i) {
        const auto& processor = inventory.GetProcessor(i);
        group.push_back(WalkItem{&processor, context.system_path, processor.ObjectPath});
    }
}

void WalkLocations(const WalkContext& context, RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.LocationCount(); ++i) {
        const auto& location = inventory.GetLocation(i);
        group.push_back(WalkItem{&location, {}, location.ObjectPath});
    }
}

void WalkCapabilities(const WalkContext& context, RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    const auto& inventory = *context.env.inventory;
    for (std::size_t i = 0; i < inventory.CapabilitiesCount(); ++i) {
        const auto& capabilities = inventory.GetCapabilities(i);
        group.push_back(WalkItem{&capabilities, {}, capabilities.ObjectPath});
    }
}

void WalkCollections(const WalkContext& context, RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    const auto& list = *context.env.collections;
    for (std::size_t i = 0; i < list.RecordCount(); ++i)
        group.push_back(WalkItem{&list.GetRecord(i), {}, {}});
}

void WalkCores(const WalkContext& context, RecordWalk* walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        WalkGroup& group = walk->emplace_back();
        for (const auto& core : processor.Cores)
            group.push_back(WalkItem{&core, processor.ObjectPath, core.ObjectPath});
    }
}

void WalkThreads(const WalkContext& context, RecordWalk* walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        for (const auto& core : inventory.GetProcessor(p).Cores) {
            WalkGroup& group = walk->emplace_back();
            for (const auto& thread : core.Threads)
                group.push_back(WalkItem{&thread, core.ObjectPath, thread.ObjectPath});
        }
    }
}

namespace {

void AppendCaches(const std::vector<zr::inventory::CProcessorCacheRecord>& caches, const std::wstring& user,
                  RecordWalk* walk) {
    WalkGroup& group = walk->emplace_back();
    for (const auto& cache : caches) group.push_back(WalkItem{&cache, cache.ObjectPath, user});
}

}  // namespace

void WalkCachesCoresFirst(const WalkContext& context, RecordWalk* walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        for (const auto& core : processor.Cores) AppendCaches(core.Caches, core.ObjectPath, walk);
        AppendCaches(processor.Caches, processor.ObjectPath, walk);
    }
}

void WalkCachesPackageFirst(const WalkContext& context, RecordWalk* walk) {
    const auto& inventory = *context.env.inventory;
    for (std::size_t p = 0; p < inventory.ProcessorCount(); ++p) {
        const auto& processor = inventory.GetProcessor(p);
        AppendCaches(processor.Caches, processor.ObjectPath, walk);
        for (const auto& core : processor.Cores) AppendCaches(core.Caches, core.ObjectPath, walk);
    }
}

}  // namespace zr::classes
