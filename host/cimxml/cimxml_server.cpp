#include "host/cimxml/cimxml_server.h"

#include <httplib.h>

#include <chrono>
#include <semaphore>
#include <thread>

#include "host/cimxml/basic_auth.h"
#include "host/cimxml/cim_operations.h"
#include "host/cimxml/cim_request.h"
#include "host/cimxml/deadline_server.h"
#include "host/metrics/host_metrics.h"
#include "host/metrics/metrics_endpoint.h"
#include "host/request_observer.h"

namespace zr::cimxml {
namespace {

constexpr char kXmlContentType[] = "application/xml; charset=\"utf-8\"";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// An HTTP-level refusal with the CIMError header that names its reason.
void RefuseWith(httplib::Response& res, int status, const char* cim_error, const std::string& message) {
    res.status = status;
    res.set_header("CIMError", cim_error);
    res.set_content(message + "\n", "text/plain");
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string* host, int* port, std::string* error) {
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos) {
            *error = "--listen " + text + ": expected [ADDR]:PORT";
            return false;
        }
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "--listen " + text + ": expected ADDR:PORT";
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) > 65535) {
        *error = "--listen " + text + ": the port is not a number from 0 to 65535";
        return false;
    }
    *host = h;
    *port = std::stoi(p);
    return true;
}

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

struct CimXmlServer::Impl {
    explicit Impl(const ServerOptions& options)
        : auth(options.users_file), slots(options.threads), metrics_endpoint(&metrics),
          metrics_open(options.metrics_open) {}

    std::unique_ptr<httplib::Server> http;
    bool tls = false;
    BasicAuthenticator auth;
    CimOperations operations;
    std::counting_semaphore<4096> slots;  // requests that call the providers at once
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> running{false};
    zr::metrics::HostMetrics metrics;
    zr::metrics::MetricsEndpoint metrics_endpoint;
    bool metrics_open;

    void Handle(const httplib::Request& req, httplib::Response& res);
    void HandleCim(const httplib::Request& req, httplib::Response& res, std::string* method, int* cim_status);
    void HandleMetrics(const httplib::Request& req, httplib::Response& res);
};

void CimXmlServer::Impl::Handle(const httplib::Request& req, httplib::Response& res) {
    const auto start = std::chrono::steady_clock::now();
    std::string method;
    int cim_status = 0;
    HandleCim(req, res, &method, &cim_status);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    metrics.CimXmlRequestDone(method, res.status, cim_status, took.count());
}

void CimXmlServer::Impl::HandleMetrics(const httplib::Request& req, httplib::Response& res) {
    const bool open = metrics_open && IsLoopbackHost(req.remote_addr);
    if (!open && !auth.Check(req.get_header_value("Authorization"))) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"zrwmi\"");
        res.set_content("authentication required\n", "text/plain");
        return;
    }
    slots.acquire();
    zr::metrics::ScrapeAnswer answer = metrics_endpoint.Scrape(req.get_header_value("Accept"));
    slots.release();
    res.status = answer.status;
    res.set_content(std::move(answer.body), answer.content_type);
}

void CimXmlServer::Impl::HandleCim(const httplib::Request& req, httplib::Response& res, std::string* method_out,
                                   int* cim_status) {
    if (!auth.Check(req.get_header_value("Authorization"))) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"zrwmi\"");
        res.set_content("authentication required\n", "text/plain");
        return;
    }
    const std::string operation = req.get_header_value("CIMOperation");
    if (!EqualsIgnoringCase(operation, "MethodCall")) {
        RefuseWith(res, 400, "unsupported-operation", "CIMOperation must be MethodCall");
        return;
    }
    if (req.has_header("CIMProtocolVersion") &&
        req.get_header_value("CIMProtocolVersion").rfind("1.", 0) != 0) {
        RefuseWith(res, 501, "unsupported-protocol-version", "CIMProtocolVersion must be 1.x");
        return;
    }
    CimRequest request;
    std::string error;
    switch (ParseCimRequest(req.body, &request, &error)) {
        case ParseStatus::kOk:
            break;
        case ParseStatus::kNotWellFormed:
            RefuseWith(res, 400, "request-not-well-formed", error);
            return;
        case ParseStatus::kNotValid:
            RefuseWith(res, 400, "request-not-valid", error);
            return;
        case ParseStatus::kMultipleRequests:
            RefuseWith(res, 501, "multiple-requests-unsupported", error);
            return;
    }
    const std::string method = req.get_header_value("CIMMethod");
    std::string expected;
    for (wchar_t c : request.method) expected += static_cast<char>(c < 0x80 ? c : '?');
    *method_out = expected;
    if (req.has_header("CIMMethod") && !EqualsIgnoringCase(method, expected)) {
        RefuseWith(res, 400, "header-mismatch",
                   "CIMMethod " + method + " is not the request's method " + expected);
        return;
    }
    slots.acquire();
    std::string body = operations.Execute(request, cim_status);
    slots.release();
    res.status = 200;
    res.set_header("CIMOperation", "MethodResponse");
    res.set_content(std::move(body), kXmlContentType);
}

CimXmlServer::CimXmlServer(ServerOptions options) : options_(std::move(options)) {}

CimXmlServer::~CimXmlServer() {
    if (impl_) {
        zr::host::SetRequestObserver(nullptr);
        impl_->operations.Release();
        impl_->metrics_endpoint.Release();
    }
}

bool CimXmlServer::Tls() const {
    return impl_ && impl_->tls;
}

bool CimXmlServer::Start(std::string* error) {
    std::string host;
    int port = 0;
    if (!ParseListenAddress(options_.listen, &host, &port, error)) return false;
    const bool tls = !options_.tls_cert.empty() || !options_.tls_key.empty();
    if (tls && (options_.tls_cert.empty() || options_.tls_key.empty())) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    if (!tls && !IsLoopbackHost(host)) {
        *error = "listening on " + host + " needs TLS (--tls-cert FILE --tls-key FILE)";
        return false;
    }
    if (options_.threads < 1 || options_.threads > 1024) {
        *error = "--threads must be from 1 to 1024";
        return false;
    }
    auto impl = std::make_unique<Impl>(options_);
    if (!impl->auth.Load(error)) return false;
    if (tls) {
        auto server = std::make_unique<DeadlineServer<httplib::SSLServer>>(
            std::chrono::seconds(options_.request_deadline_seconds), options_.tls_cert.c_str(),
            options_.tls_key.c_str());
        if (!server->is_valid()) {
            *error = "cannot use the TLS certificate " + options_.tls_cert + " with key " + options_.tls_key;
            return false;
        }
        impl->http = std::move(server);
    } else {
        impl->http = std::make_unique<DeadlineServer<httplib::Server>>(
            std::chrono::seconds(options_.request_deadline_seconds));
    }
    impl->tls = tls;
    httplib::Server& http = *impl->http;
    // Connections outnumber the request slots, so that clients that hold a connection open or send
    // slowly (until their request's deadline) never keep the others from being answered.
    const std::size_t connections = static_cast<std::size_t>(options_.threads) * 4 + 16;
    http.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
    http.set_payload_max_length(options_.max_request_bytes);
    http.set_read_timeout(options_.read_timeout_seconds, 0);
    http.set_write_timeout(options_.read_timeout_seconds, 0);
    http.set_keep_alive_timeout(options_.read_timeout_seconds);
    Impl* self = impl.get();
    http.Post("/cimom",
              [self](const httplib::Request& req, httplib::Response& res) { self->Handle(req, res); });
    http.Get("/metrics",
             [self](const httplib::Request& req, httplib::Response& res) { self->HandleMetrics(req, res); });
    if (port == 0) {
        port = http.bind_to_any_port(host);
        if (port < 0) port = 0;
    } else if (!http.bind_to_port(host, port)) {
        port = 0;
    }
    if (port == 0) {
        *error = "cannot listen on " + options_.listen;
        return false;
    }
    port_ = port;
    zr::host::SetRequestObserver(&impl->metrics);
    impl_ = std::move(impl);
    return true;
}

void CimXmlServer::Run() {
    if (!impl_) return;
    impl_->running = true;
    if (!impl_->stop_requested) impl_->http->listen_after_bind();
    impl_->running = false;
    impl_->operations.Release();
    impl_->metrics_endpoint.Release();
}

void CimXmlServer::Stop() {
    if (!impl_) return;
    impl_->stop_requested = true;
    // Run may be between its check and the server's start; wait until the server can be stopped.
    while (impl_->running) {
        if (impl_->http->is_running()) {
            impl_->http->stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zr::cimxml
