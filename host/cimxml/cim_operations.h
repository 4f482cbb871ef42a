// The intrinsic CIM operations, answered through the host's IWbemServices exactly as a WMI client
// asks: the services of each namespace come from CLSID_WbemLocator and are kept for later
// requests. Execute may be called from many threads at once.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "com/com_ptr.h"
#include "host/cimxml/cim_request.h"
#include "host/cimxml/cim_status.h"
#include "host/cimxml/cim_xml_writer.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cimxml {

class CimOperations {
  public:
    CimOperations() = default;
    CimOperations(const CimOperations&) = delete;
    CimOperations& operator=(const CimOperations&) = delete;

    // Writes the response message into out, streaming once out spills: an ERROR element when the
    // operation fails before any of its text has been handed on. Should it fail after, the text
    // is left unfinished (its elements open) and the error is returned for the caller to send.
    [[nodiscard]] std::optional<CimError> Execute(const CimRequest& request, XmlOut& out);
    // The whole response message's text.
    std::string Execute(const CimRequest& request);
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
