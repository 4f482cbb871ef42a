// Reading a WMI enumerator: to its end, or object by object as the producer delivers them.
#pragma once

#include <functional>
#include <vector>

#include "com/com_ptr.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

using ObjectList = std::vector<zr::com::ComPtr<IWbemClassObject>>;

// Appends every object of the enumerator; the producer's failure status, else WBEM_S_NO_ERROR.
[[nodiscard]] HRESULT ReadAll(IEnumWbemClassObject* enumerator, ObjectList* objects);
// Calls each for every object in the order delivered, holding only one batch at a time; the
// producer's failure status (after the objects delivered before it), else WBEM_S_NO_ERROR.
[[nodiscard]] HRESULT ForEachObject(IEnumWbemClassObject* enumerator,
                                    const std::function<void(IWbemClassObject*)>& each);

}  // namespace zr::cimxml
