// WQL queries through the administrative locator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "wmi/wbem_interfaces.h"

namespace zr::wmi {

inline constexpr std::uint32_t kDefaultQueryTimeoutMs = 30000;

// 0, or WBEM_S_TIMEDOUT when the enumeration stopped on a time-out. Connection and query errors
// leave the list empty and return 0. services may be null (a connection of its own is made).
HRESULT ExecuteQuery(const std::wstring& ns, const std::wstring& query,
                     std::vector<zr::com::ComPtr<IWbemClassObject>>* results, IWbemServices* services,
                     std::uint32_t timeout_ms);

// Takes the objects of a query as it delivers them, in order.
class QueryResults {
  public:
    virtual void Add(zr::com::ComPtr<IWbemClassObject> object) = 0;

  protected:
    ~QueryResults() = default;
};

// The same query with its namespace and text already as BSTRs, for a caller that asks the same
// query often; the objects go to `results` instead of a list.
HRESULT ExecuteQuery(BSTR ns, BSTR query, QueryResults* results, IWbemServices* services,
                     std::uint32_t timeout_ms);

}  // namespace zr::wmi
