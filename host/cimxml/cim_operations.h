// The intrinsic CIM operations, answered through the host's IWbemServices exactly as a WMI client
// asks: the services of each namespace come from CLSID_WbemLocator and are kept for later
// requests. Execute may be called from many threads at once.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "com/com_ptr.h"
#include "host/cimxml/cim_request.h"
#include "host/cimxml/cim_status.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

class CimOperations {
  public:
    CimOperations() = default;
    CimOperations(const CimOperations&) = delete;
    CimOperations& operator=(const CimOperations&) = delete;

    // The response message's XML text (an ERROR element when the operation fails, whose CIM status
    // code goes to *cim_status; 0 on success).
    std::string Execute(const CimRequest& request, int* cim_status = nullptr);
    // Lets go of every namespace's services (before the host stops).
    void Release();

  private:
    [[nodiscard]] HRESULT Connect(const std::wstring& ns, zr::com::ComPtr<IWbemServices>* services,
                                  std::wstring* canonical_ns);

    std::mutex mutex_;
    std::map<std::wstring, std::pair<zr::com::ComPtr<IWbemServices>, std::wstring>>
        services_;  // key: upper-cased
};

}  // namespace zr::cimxml
