#include "classes/collection_path.h"

#include "provider/system_object_paths.h"

namespace zr::classes {

std::wstring CollectionPath() {
    return zr::provider::MakeFullObjectPath(
        L"root\\ZRX", L"ZR_ProcessorCollection.InstanceID=\"ZRX:ZR_ProcessorCollection:000\"");
}

}  // namespace zr::classes
