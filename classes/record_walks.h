// The record walks that several classes share. Every item carries its record and, as its two
// ends, the path of what contains it (first) and its own path (second). A class names one as
// zr::provider::WalkOf<WalkChips>, which carries the kind of record it hands out.
#pragma once

#include "provider/class_traits.h"

namespace zr::classes {

template <typename R>
using Walker = zr::provider::Walker<R>;
using zr::provider::WalkContext;

// Flat walks. Chips and processors take the system path looked up before the locks as their
// first end.
void WalkChips(const WalkContext& context, Walker<zr::inventory::CProcessorChipRecord>& walk);
void WalkProcessors(const WalkContext& context, Walker<zr::inventory::CProcessorRecord>& walk);
void WalkLocations(const WalkContext& context, Walker<zr::inventory::CProcessorLocationRecord>& walk);
void WalkCapabilities(const WalkContext& context, Walker<zr::inventory::CProcessorCapabilitiesRecord>& walk);
void WalkCollections(const WalkContext& context, Walker<zr::inventory::CProcessorCollectionRecord>& walk);

// The cores of each processor, one list per processor (first end: the processor).
void WalkCores(const WalkContext& context, Walker<zr::inventory::CProcessorCoreRecord>& walk);
// The threads of each core of each processor, one list per core (first end: the core).
void WalkThreads(const WalkContext& context, Walker<zr::inventory::CHardwareThreadRecord>& walk);

// The caches of each processor, one list per cache list; the first end is the cache's own path,
// the second the processor or core that uses it. Core caches first, then the processor's own.
void WalkCachesCoresFirst(const WalkContext& context, Walker<zr::inventory::CProcessorCacheRecord>& walk);
// The processor's own caches first, then those of its cores.
void WalkCachesPackageFirst(const WalkContext& context, Walker<zr::inventory::CProcessorCacheRecord>& walk);

}  // namespace zr::classes
