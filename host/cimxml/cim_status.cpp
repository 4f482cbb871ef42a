/*
 * Turns a WMI status into the code and description of a CIM error by a fixed switch, with a
 * general failure code for statuses that have no case of their own.
 */
#include "host/cimxml/cim_status.h"

#include "host/services/provider_activation.h"

namespace zr::cimxml {

// Meant for failed statuses: a success code is not told apart and would also come out as
// CIM_ERR_FAILED.
CimError CimErrorFromStatus(HRESULT status, const std::string& reason) {
    CimError error;
    switch (status) {
        case zr::com::WbemHr(WBEM_E_NOT_FOUND):
            error.code = CIM_ERR_NOT_FOUND;
            break;
        case zr::com::WbemHr(WBEM_E_INVALID_PARAMETER):
            error.code = CIM_ERR_INVALID_PARAMETER;
            break;
        case zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE):
            error.code = CIM_ERR_INVALID_NAMESPACE;
            break;
        // Two statuses share this code, so a client can tell them apart only by the description.
        case zr::com::WbemHr(WBEM_E_NOT_SUPPORTED):
        case zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE):
            error.code = CIM_ERR_NOT_SUPPORTED;
            break;
        case zr::com::WbemHr(WBEM_E_INVALID_CLASS):
            error.code = CIM_ERR_INVALID_CLASS;
            break;
        case zr::com::WbemHr(WBEM_E_ACCESS_DENIED):
            error.code = CIM_ERR_ACCESS_DENIED;
            break;
        // A query the host cannot read, or in another language, has codes of its own.
        case zr::com::WbemHr(WBEM_E_INVALID_QUERY):
            error.code = CIM_ERR_INVALID_QUERY;
            break;
        case zr::com::WbemHr(WBEM_E_INVALID_QUERY_TYPE):
            error.code = CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED;
            break;
        default:
            error.code = CIM_ERR_FAILED;
            break;
    }
    error.description = zr::host::HresultText(status);
    // With status WBEM_E_NOT_FOUND and reason "no such key" the description ends in
    // "(WBEM_E_NOT_FOUND): no such key"; without a reason there is no trailing colon.
    if (!reason.empty()) error.description += ": " + reason;
    return error;
}

}  // namespace zr::cimxml
