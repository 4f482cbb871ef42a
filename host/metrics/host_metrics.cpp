/*
 * Keeps running totals and latencies of provider and CIM-XML requests and hands them over as
 * metric families. ProviderRequestDone and CimXmlRequestDone add to maps keyed by label values,
 * and Collect turns those keys back into labels. One mutex guards all of this state, so a
 * collection doesn't see a half-recorded request.
 */
#include "host/metrics/host_metrics.h"

#include "host/paths/object_path.h"
#include "platform/text.h"

namespace zr::metrics {
namespace {

// The management log's class: the inventory queries it exactly once per rebuild, so its queries
// from inside a provider request count the rebuilds.
constexpr wchar_t kManagementLogClass[] = L"ZR_CommonLogEntry";

// Without a symbolic name the code itself becomes the label, such as 0x80041002; the cast gives %X
// the bits of the signed HRESULT as unsigned.
std::string StatusLabel(HRESULT status) {
    const char* name = HresultName(status);
    if (name != nullptr && *name != '\0') return name;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
    return buffer;
}

}  // namespace

void HostMetrics::ProviderRequestDone(const zr::host::ProviderRequest& request) {
    // Names are converted and rebuilds counted before locking, which shortens the time under the
    // lock. class_name must not be null; queried_classes may be, and then no rebuild is counted.
    const std::string class_name = zr::platform::WideToUtf8(*request.class_name);
    std::size_t rebuilds = 0;
    if (request.queried_classes != nullptr) {
        for (const std::wstring& queried : *request.queried_classes) {
            if (zr::host::NamesEqual(queried, kManagementLogClass)) ++rebuilds;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++provider_requests_[{class_name, request.operation, StatusLabel(request.status)}];
    provider_latency_[{class_name, request.operation}].Observe(request.seconds);
    // Each rebuild advances the counter and the generation, but the request's duration is observed
    // once below, so the histogram's count can be lower than the counter.
    for (std::size_t i = 0; i < rebuilds; ++i) {
        ++rebuilds_;
        // Three rebuilds from the start give 2, 3 and 4.
        generation_ = generation_ <= 1 ? 2 : generation_ + 1;
    }
    // The request that carried the rebuild: its time is the rebuild's and its first fill.
    if (rebuilds > 0) rebuild_latency_.Observe(request.seconds);
}

void HostMetrics::CimXmlRequestDone(const std::string& method, int http_status, int cim_status,
                                    double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The statuses split only this counter. Latency is kept per method, as each further histogram
    // adds 15 bucket lines, a sum and a count.
    ++cimxml_requests_[{method, std::to_string(http_status), std::to_string(cim_status)}];
    cimxml_latency_[method].Observe(seconds);
}

void HostMetrics::Collect(Exposition* exposition) const {
    // Held throughout, so that the families agree with each other. They copy what they are given,
    // so rendering needs no lock.
    std::lock_guard<std::mutex> lock(mutex_);
    exposition
        ->Family("zrwmi_inventory_generation", MetricType::kGauge,
                 "Generation of the processor inventory: 2 after its first rebuild, one more for each "
                 "rebuild since (1 before any)")
        .Add({}, generation_);
    exposition
        ->Family("zrwmi_inventory_rebuilds", MetricType::kCounter,
                 "Rebuilds of the processor inventory (each queries the management log once)")
        .Add({}, static_cast<double>(rebuilds_));
    exposition
        ->Family("zrwmi_inventory_rebuild_duration_seconds", MetricType::kHistogram,
                 "Duration of the provider requests that rebuilt the inventory, rebuild and first fill",
                 "seconds")
        .AddHistogram({}, rebuild_latency_);
    MetricFamily& requests = exposition->Family("zrwmi_provider_requests", MetricType::kCounter,
                                                "Provider requests by class, operation and WMI status");
    // The tuple's parts must be read in the order in which ProviderRequestDone builds the key. Map
    // order keeps the lines in a steady sequence between scrapes.
    for (const auto& [key, count] : provider_requests_) {
        requests.Add(
            {{"class", std::get<0>(key)}, {"operation", std::get<1>(key)}, {"status", std::get<2>(key)}},
            static_cast<double>(count));
    }
    MetricFamily& latency =
        exposition->Family("zrwmi_provider_request_duration_seconds", MetricType::kHistogram,
                           "Duration of provider requests by class and operation", "seconds");
    for (const auto& [key, data] : provider_latency_) {
        latency.AddHistogram({{"class", key.first}, {"operation", key.second}}, data);
    }
    MetricFamily& cimxml =
        exposition->Family("zrwmi_cimxml_requests", MetricType::kCounter,
                           "CIM-XML requests by intrinsic method, HTTP status and CIM status code (0: none)");
    // Here the key's order is method, HTTP status, CIM status, as CimXmlRequestDone builds it.
    for (const auto& [key, count] : cimxml_requests_) {
        cimxml.Add(
            {{"method", std::get<0>(key)}, {"code", std::get<1>(key)}, {"cim_status", std::get<2>(key)}},
            static_cast<double>(count));
    }
    MetricFamily& cimxml_latency = exposition->Family(
        "zrwmi_cimxml_request_duration_seconds", MetricType::kHistogram,
        "Duration of CIM-XML requests by intrinsic method, from the whole request to the whole answer",
        "seconds");
    for (const auto& [method, data] : cimxml_latency_)
        cimxml_latency.AddHistogram({{"method", method}}, data);
}

}  // namespace zr::metrics
