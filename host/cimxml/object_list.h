// Reading a WMI enumerator to its end.
#pragma once

#include <vector>

#include "com/com_ptr.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

// Appends every object of the enumerator; the producer's failure status, else WBEM_S_NO_ERROR.
[[nodiscard]] HRESULT ReadAll(IEnumWbemClassObject* enumerator, ObjectList* objects);

}  // namespace zr::cimxml
