/*
 * Checks that CimErrorFromStatus turns a WMI status into a CIM error code and a readable
 * description. The first test walks a table of statuses, several of which share a code, such as 7
 * for both not supported and provider not capable. The second passes a reason along with the
 * status and looks for both in the description.
 */
#include "host/cimxml/cim_status.h"

#include <gtest/gtest.h>

#include "host/services/provider_activation.h"

namespace zr::cimxml {
namespace {

TEST(CimStatus, WmiStatusesMapOntoCimCodes) {
    const struct {
        HRESULT status;
        int code;
    } cases[] = {
        {zr::com::WbemHr(WBEM_E_NOT_FOUND), 6},
        {zr::com::WbemHr(WBEM_E_INVALID_PARAMETER), 4},
        {zr::com::WbemHr(WBEM_E_INVALID_NAMESPACE), 3},
        {zr::com::WbemHr(WBEM_E_NOT_SUPPORTED), 7},
        {zr::com::WbemHr(WBEM_E_PROVIDER_NOT_CAPABLE), 7},
        {zr::com::WbemHr(WBEM_E_INVALID_CLASS), 5},
        {zr::com::WbemHr(WBEM_E_FAILED), 1},
        {zr::com::WbemHr(WBEM_E_PROVIDER_LOAD_FAILURE), 1},
        {E_OUTOFMEMORY, 1},
        {zr::com::WbemHr(WBEM_E_INVALID_QUERY), 15},
        {zr::com::WbemHr(WBEM_E_INVALID_QUERY_TYPE), 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zr::host::HresultText(c.status));
        EXPECT_EQ(CimErrorFromStatus(c.status).code, c.code);
    }
}

TEST(CimStatus, DescriptionNamesTheWmiStatusAndTheReason) {
    const CimError error =
        CimErrorFromStatus(zr::com::WbemHr(WBEM_E_PROVIDER_LOAD_FAILURE), "library missing");
    EXPECT_EQ(error.code, CIM_ERR_FAILED);
    // 0x80041013 is the value of WBEM_E_PROVIDER_LOAD_FAILURE, so number, symbol and reason must
    // be present together, in whatever order.
    EXPECT_NE(error.description.find("0x80041013"), std::string::npos) << error.description;
    EXPECT_NE(error.description.find("WBEM_E_PROVIDER_LOAD_FAILURE"), std::string::npos) << error.description;
    EXPECT_NE(error.description.find("library missing"), std::string::npos) << error.description;
}

}  // namespace
}  // namespace zr::cimxml
