// The eighteen served classes, each the traits of the one request handler, named after the
// provider class that serves it.
#pragma once

#include <span>

#include "provider/class_traits.h"

namespace zr::classes {

extern const zr::provider::ClassTraits CZRProcessorChipProv;
extern const zr::provider::ClassTraits CZRProcessorProv;
extern const zr::provider::ClassTraits CZRProcessorCoreProv;
extern const zr::provider::ClassTraits CZRHardwareThreadProv;
extern const zr::provider::ClassTraits CZRProcessorCacheMemoryProv;
extern const zr::provider::ClassTraits CZRProcessorCapabilitiesProv;
extern const zr::provider::ClassTraits CZRProcessorLocationProv;
extern const zr::provider::ClassTraits CZRProcessorCollectionProv;
extern const zr::provider::ClassTraits CZRSystemProcessorProv;
extern const zr::provider::ClassTraits CZRSystemPhysicalProcessorProv;
extern const zr::provider::ClassTraits CZRRealizesProcessorProv;
extern const zr::provider::ClassTraits CZRProcessorCoreComponentProv;
extern const zr::provider::ClassTraits CZRHWThreadComponentProv;
extern const zr::provider::ClassTraits CZRAssociatedProcessorCacheMemoryProv;
extern const zr::provider::ClassTraits CZRProcessorElementCapabilitiesProv;
extern const zr::provider::ClassTraits CZRProcessorElementLocationProv;
extern const zr::provider::ClassTraits CZRPhysicalMemberOfProcessorCollectionProv;
extern const zr::provider::ClassTraits CZRProcessorGroupHostedCollectionProv;

// All eighteen, for lookup by provider class name; the module's class table orders them.
std::span<const zr::provider::ClassTraits* const> AllClasses();
// The traits whose provider class name is `provider_name`, or null.
const zr::provider::ClassTraits* FindClass(const wchar_t* provider_name);

}  // namespace zr::classes
