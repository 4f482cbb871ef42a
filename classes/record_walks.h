// The record walks that several classes share. Every item carries its record and, as its two
// ends, the path of what contains it (first) and its own path (second).
#pragma once

#include "provider/class_traits.h"

namespace zr::classes {

// Flat walks. Chips and processors take the system path looked up before the locks as their
// first end.
void WalkChips(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
void WalkProcessors(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
void WalkLocations(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
void WalkCapabilities(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
void WalkCollections(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);

// The cores of each processor, one list per processor (first end: the processor).
void WalkCores(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
// The threads of each core of each processor, one list per core (first end: the core).
void WalkThreads(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);

// The caches of each processor, one list per cache list; the first end is the cache's own path,
// the second the processor or core that uses it. Core caches first, then the processor's own.
void WalkCachesCoresFirst(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);
// The processor's own caches first, then those of its cores.
void WalkCachesPackageFirst(const zr::provider::WalkContext& context, zr::provider::RecordWalk* walk);

}  // namespace zr::classes
