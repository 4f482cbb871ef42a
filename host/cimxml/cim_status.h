// The CIM status codes a CIM-XML response carries, and how the host's WMI statuses map onto them.
#pragma once

#include <string>

#include "com/com_types.h"

namespace zr::cimxml {

enum CimStatusCode : int {
    CIM_ERR_FAILED = 1,
    CIM_ERR_ACCESS_DENIED = 2,
    CIM_ERR_INVALID_NAMESPACE = 3,
    CIM_ERR_INVALID_PARAMETER = 4,
    CIM_ERR_INVALID_CLASS = 5,
    CIM_ERR_NOT_FOUND = 6,
    CIM_ERR_NOT_SUPPORTED = 7,
    CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CIM_ERR_INVALID_QUERY = 15,
};

struct CimError {
    int code = CIM_ERR_FAILED;
    std::string description;
};

// The CIM error for a failed WMI status; the description names the WMI status
// ("0x80041001 (WBEM_E_FAILED)") and, when given, the host's reason.
CimError CimErrorFromStatus(HRESULT status, const std::string& reason = {});

}  // namespace zr::cimxml
