// The processor inventory as metrics: per package its health, status, cores, threads, clocks,
// family and caches, and the collection's aggregate status, read through a namespace's services
// with the enumerations any WMI client makes (so the provider's cache and locks hold as for them).
#pragma once

#include <string>

#include "host/metrics/exposition.h"
#include "wmi/wbem_interfaces.h"

namespace zr::metrics {

// Appends the processor families. A failed enumeration fails the whole collection: its status,
// with the class it was reading in *error; nothing is appended then.
[[nodiscard]] HRESULT CollectProcessorMetrics(IWbemServices* services, Exposition* exposition,
                                              std::string* error);

}  // namespace zr::metrics
