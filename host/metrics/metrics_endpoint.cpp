/*
 * Answers a metrics scrape by gathering the processor inventory and the host's counters into one
 * exposition built for that call. The WMI connection is opened by the first scrape that needs it
 * and then kept, so later scrapes skip the locator. A mutex guards that shared pointer, but it is
 * not held while the inventory is read, so scrapes on several threads can overlap.
 */
#include "host/metrics/metrics_endpoint.h"

#include <chrono>

#include "com/activation.h"
#include "com/bstr.h"
#include "host/metrics/processor_metrics.h"
#include "host/services/services.h"

namespace zr::metrics {

HRESULT MetricsEndpoint::Connect(zr::com::ComPtr<IWbemServices>* services) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!services_) {
        zr::com::ComPtr<IWbemLocator> locator;
        HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                      __uuidof(IWbemLocator), locator.PutVoid());
        if (FAILED(hr)) return hr;
        // The connection is stored straight into the member, so later calls find it there and
        // reuse it.
        hr = locator->ConnectServer(zr::com::Bstr(L"root\\ZRX").Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                    nullptr, services_.Put());
        if (FAILED(hr)) return hr;
    }
    *services = services_;
    return WBEM_S_NO_ERROR;
}

void MetricsEndpoint::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A scrape that comes after this connects again, because Connect opens a connection whenever
    // the member is null.
    services_.Reset();
}

ScrapeAnswer MetricsEndpoint::Scrape(std::string_view accept) {
    const auto start = std::chrono::steady_clock::now();
    const Format format = FormatFromAccept(accept);
    Exposition exposition;
    zr::com::ComPtr<IWbemServices> services;
    std::string error;
    HRESULT hr = Connect(&services);
    if (FAILED(hr)) {
        error = "cannot connect to root\\ZRX";
    } else {
        hr = CollectProcessorMetrics(services.Get(), &exposition, &error);
    }
    ScrapeAnswer answer;
    if (FAILED(hr)) {
        // A partial inventory would read as packages gone; the scrape fails instead and
        // Prometheus marks the target down (up == 0).
        answer.status = 500;
        answer.content_type = "text/plain; charset=utf-8";
        const std::string reason = zr::host::LastErrorMessage();
        char code[16];
        // The cast lets a failing HRESULT, which is negative, print as eight hex digits, for
        // example 0x80041003.
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        answer.body = error + ": " + code + (reason.empty() ? "" : " (" + reason + ")") + "\n";
        return answer;
    }
    metrics_->Collect(&exposition);
    // The clock is read before rendering, so the figure covers connecting and collecting but not
    // the text output.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    exposition
        .Family("zrwmi_metrics_collect_duration_seconds", MetricType::kGauge,
                "Time this scrape took to read the inventory and the counters", "seconds")
        .Add({}, took.count());
    answer.content_type = ContentType(format);
    answer.body = exposition.Render(format);
    return answer;
}

}  // namespace zr::metrics
