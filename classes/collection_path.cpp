/*
 * Forms the collection's path from fixed text, so the associations that call it agree on its
 * spelling.
 */
#include "classes/collection_path.h"

#include "wmi/system_object_paths.h"

namespace zr::classes {

std::wstring CollectionPath() {
    return zr::wmi::MakeFullObjectPath(
        L"root\\ZRX", L"ZR_ProcessorCollection.InstanceID=\"ZRX:ZR_ProcessorCollection:000\"");
}

}  // namespace zr::classes
