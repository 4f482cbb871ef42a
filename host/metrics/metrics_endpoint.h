// GET /metrics of `zrwmi serve`: the host's own counters and the processor inventory, read at
// each scrape through the host's locator as a WMI client reads it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "com/com_ptr.h"
#include "host/metrics/host_metrics.h"
#include "wmi/wbem_interfaces.h"

namespace zr::metrics {

struct ScrapeAnswer {
    int status = 200;  // 500 when the inventory could not be read
    std::string content_type;
    std::string body;
};

class MetricsEndpoint {
  public:
    // `metrics` outlives the endpoint.
    explicit MetricsEndpoint(HostMetrics* metrics) : metrics_(metrics) {}
    MetricsEndpoint(const MetricsEndpoint&) = delete;
    MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

    // One scrape, in the format the Accept header asks for. May be called from many threads.
    ScrapeAnswer Scrape(std::string_view accept);
    // Lets go of the namespace's services (before the host stops).
    void Release();

  private:
    [[nodiscard]] HRESULT Connect(zr::com::ComPtr<IWbemServices>* services);

    HostMetrics* metrics_;
    std::mutex mutex_;
    zr::com::ComPtr<IWbemServices> services_;
};

}  // namespace zr::metrics
