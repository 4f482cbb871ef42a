// BuildCapabilities: the one capabilities record, from the counts that the rebuild gathered.
#pragma once

#include <cstdint>
#include <string>

#include "inventory/processor_capabilities_record.h"

namespace zr::inventory {

// ObjectPath stays empty when no computer name is available; the rebuild then fails.
void BuildCapabilities(const std::wstring& architecture, std::uint16_t cores_per_package,
                       std::uint16_t thread_count, CProcessorCapabilitiesRecord* record);

}  // namespace zr::inventory
