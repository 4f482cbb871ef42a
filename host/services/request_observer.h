// What the host tells an observer about the provider requests it makes (the metrics of
// `zrwmi serve` count them). The observer is called on the requesting thread, after each request,
// and must not call back into the host.
#pragma once

#include <string>
#include <vector>

#include "wmi/wbem_interfaces.h"

namespace zr::host {

struct ProviderRequest {
    const std::wstring* ns = nullptr;
    const std::wstring* class_name = nullptr;
    const char* operation = "";  // "enumerate", "get", "query", "put", "delete"
    HRESULT status = 0;
    double seconds = 0;
    // Classes that the provider itself queried through the host while it answered (the
    // management log's class once per inventory rebuild, for example), in the order asked.
    const std::vector<std::wstring>* queried_classes = nullptr;
};

class RequestObserver {
  public:
    virtual ~RequestObserver() = default;
    virtual void ProviderRequestDone(const ProviderRequest& request) = 0;
};

// One observer per process (the serving command installs its metrics); null removes it. The
// caller keeps the observer alive until it is removed.
void SetRequestObserver(RequestObserver* observer);

}  // namespace zr::host
