/*
 * Gathers the traits that the class files define into one table and finds an entry by its provider
 * class name. FindClass searches the table that AllClasses returns, so a class left out of it
 * can't be found even if its traits exist. Nothing here is built or changed at run time, and
 * callers share the same traits objects.
 */
#include "classes/class_catalog.h"

#include <string_view>

namespace zr::classes {

std::span<const zr::provider::ClassTraits* const> AllClasses() {
    // Static storage keeps the returned span valid after the function ends.
    static const zr::provider::ClassTraits* const kAll[] = {
        &CZRProcessorChipProv,
        &CZRProcessorProv,
        &CZRProcessorCoreProv,
        &CZRHardwareThreadProv,
        &CZRProcessorCacheMemoryProv,
        &CZRProcessorCapabilitiesProv,
        &CZRProcessorLocationProv,
        &CZRProcessorCollectionProv,
        &CZRSystemProcessorProv,
        &CZRSystemPhysicalProcessorProv,
        &CZRRealizesProcessorProv,
        &CZRProcessorCoreComponentProv,
        &CZRHWThreadComponentProv,
        &CZRAssociatedProcessorCacheMemoryProv,
        &CZRProcessorElementCapabilitiesProv,
        &CZRProcessorElementLocationProv,
        &CZRPhysicalMemberOfProcessorCollectionProv,
        &CZRProcessorGroupHostedCollectionProv,
    };
    return kAll;
}

const zr::provider::ClassTraits* FindClass(const wchar_t* provider_name) {
    for (const zr::provider::ClassTraits* traits : AllClasses()) {
        // The view makes this a comparison of text, case included, rather than of pointers. The
        // name must not be null, since a view can't be made from a null pointer.
        if (std::wstring_view(traits->provider_name) == provider_name) return traits;
    }
    return nullptr;
}

}  // namespace zr::classes
