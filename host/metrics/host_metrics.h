// What `zrwmi serve` counts about itself and the provider: provider requests by class, operation
// and status with their latency, the inventory's rebuilds, and CIM-XML requests by method and
// status. Thread-safe; observes the host's provider requests while installed.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "host/metrics/exposition.h"
#include "host/services/request_observer.h"

namespace zr::metrics {

class HostMetrics : public zr::host::RequestObserver {
  public:
    HostMetrics() = default;
    HostMetrics(const HostMetrics&) = delete;
    HostMetrics& operator=(const HostMetrics&) = delete;

    void ProviderRequestDone(const zr::host::ProviderRequest& request) override;
    // One CIM-XML request as answered: the intrinsic method ("" when the request did not parse),
    // the HTTP status and the CIM status code (0 for success or when none applies).
    void CimXmlRequestDone(const std::string& method, int http_status, int cim_status, double seconds);

    // Appends this object's families.
    void Collect(Exposition* exposition) const;

  private:
    mutable std::mutex mutex_;
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> provider_requests_;
    std::map<std::pair<std::string, std::string>, HistogramData> provider_latency_;
    std::uint64_t rebuilds_ = 0;
    std::uint32_t generation_ = 1;  // numbered as the inventory numbers its rebuilds
    HistogramData rebuild_latency_;
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> cimxml_requests_;
    std::map<std::string, HistogramData> cimxml_latency_;
};

}  // namespace zr::metrics
