/*
 * Serves CIM-XML over HTTP at POST /cimom, with metrics at GET /metrics, and turns each request
 * into checks, one operation and an answer. Start checks the options, builds the state, registers
 * the handlers and binds; Run then serves and releases the state once the HTTP loop has returned.
 * A CIM request passes through authentication, header checks, parsing and execution, and its
 * method, status and duration are recorded even when it is refused. A small answer is sent whole;
 * a larger one is streamed, with its CIM status in trailers.
 */
#include "host/cimxml/cimxml_server.h"

#include <chrono>

#include "host/cimxml/basic_auth.h"
#include "host/cimxml/cim_operations.h"
#include "host/cimxml/cim_request.h"
#include "host/cimxml/cim_xml_writer.h"
#include "host/metrics/host_metrics.h"
#include "host/metrics/metrics_endpoint.h"
#include "host/services/request_observer.h"

namespace zr::cimxml {
namespace {

constexpr char kXmlContentType[] = "application/xml; charset=\"utf-8\"";
constexpr std::size_t kAnswerPiece = 64 << 10;  // the answer is held up to this size, then streamed

// Thrown out of an answer's writing once the client is gone.
struct ClientGone {};

// A header value from free text: no line breaks or other control characters.
std::string HeaderText(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // The cast keeps UTF-8 bytes from 0x80 up: as a signed char they would be negative and be
        // blanked too. Each replaced character becomes one space, so a CR LF pair leaves two.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values other than EOF, hence the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// An HTTP-level refusal with the CIMError header that names its reason.
void RefuseWith(HttpResponse& res, int status, const char* cim_error, const std::string& message) {
    res.status = status;
    res.SetHeader("CIMError", cim_error);
    res.Send(message + "\n", "text/plain");
}

}  // namespace

// Runs the operation and picks the form of the answer by its size. Under 65536 bytes the buffer is
// sent as run left it, so run must have put any error into it already; the returned failure is
// used here only once a piece has gone out.
void SendCimAnswer(HttpResponse& res, const std::function<std::optional<CimError>(XmlOut&)>& run) {
    XmlOut out;
    out.SpillTo(
        [&res](std::string_view text) {
            // The first piece sends the head, so the HTTP status and headers are fixed from here
            // on. The two trailers have to be announced now, because a failure may come up later.
            if (!res.HeadSent()) res.Begin(kXmlContentType, "CIMStatusCode, CIMStatusCodeDescription");
            // Throwing instead of returning false ends run at once; with false the writer would go
            // on producing text only to drop it.
            if (!res.Write(text)) throw ClientGone{};
            return true;
        },
        kAnswerPiece);
    std::optional<CimError> failure;
    try {
        failure = run(out);
        if (!out.Spilled()) {
            res.Send(out.Buffer(), kXmlContentType);
            return;
        }
        if (failure) WriteError(out, *failure);
        // Hands on the tail that is still below the threshold; without this the end of the answer
        // would be lost.
        out.Spill();
    } catch (const ClientGone&) {
        return;  // the connection is closed; nothing more can reach the client
    }
    if (failure) {
        res.End({{"CIMStatusCode", std::to_string(failure->code)},
                 {"CIMStatusCodeDescription", HeaderText(failure->description)}});
    } else {
        res.End({{"CIMStatusCode", "0"}});
    }
}

// Splits ADDR:PORT or [ADDR]:PORT, and writes host and port only on success. "[::1]:5988" has its
// "]:" at index 4, which gives host "::1" and port 5988.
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
        // The last colon separates the port, so an unbracketed "::1:5988" also gives "::1" and
        // 5988.
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            *error = "--listen " + text + ": expected ADDR:PORT";
            return false;
        }
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
    }
    // At most five digits reach stoi, so the largest value is 99999 and it cannot overflow. Port 0
    // passes and lets the system choose one.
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
    Impl(const ServerOptions& options, HttpLimits limits)
        : http(limits),
          auth(options.users_file),
          metrics_endpoint(&metrics),
          metrics_open(options.metrics_open) {}

    HttpServer http;
    bool tls = false;
    BasicAuthenticator auth;
    CimOperations operations;
    zr::metrics::HostMetrics metrics;
    // Holds a pointer to metrics, so it must stay declared after it: members are built in this
    // order and destroyed in reverse.
    zr::metrics::MetricsEndpoint metrics_endpoint;
    bool metrics_open;

    void Handle(const HttpRequest& req, HttpResponse& res);
    void HandleCim(const HttpRequest& req, HttpResponse& res, std::string* method, int* cim_status);
    void HandleMetrics(const HttpRequest& req, HttpResponse& res);
    void Refuse401(HttpResponse& res);
    void Release() {
        operations.Release();
        metrics_endpoint.Release();
    }
};

void CimXmlServer::Impl::Refuse401(HttpResponse& res) {
    res.status = 401;
    res.SetHeader("WWW-Authenticate", "Basic realm=\"zrwmi\"");
    res.Send("authentication required\n", "text/plain");
}

// HandleCim fills in method and cim_status as far as it gets. A request refused before its body is
// parsed is recorded with an empty method and CIM status 0.
void CimXmlServer::Impl::Handle(const HttpRequest& req, HttpResponse& res) {
    const auto start = std::chrono::steady_clock::now();
    std::string method;
    int cim_status = 0;
    HandleCim(req, res, &method, &cim_status);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    metrics.CimXmlRequestDone(method, res.status, cim_status, took.count());
}

// The same users as CIM-XML, unless the server was told to let loopback scrapers in without them.
void CimXmlServer::Impl::HandleMetrics(const HttpRequest& req, HttpResponse& res) {
    const bool open = metrics_open && IsLoopbackHost(req.peer);
    if (!open && !auth.Check(req.Header("Authorization"))) {
        Refuse401(res);
        return;
    }
    zr::metrics::ScrapeAnswer answer = metrics_endpoint.Scrape(req.Header("Accept"));
    res.status = answer.status;
    res.Send(answer.body, answer.content_type);
}

void CimXmlServer::Impl::HandleCim(const HttpRequest& req, HttpResponse& res, std::string* method_out,
                                   int* cim_status) {
    // Credentials come first, so the body of an unauthenticated request is never parsed.
    if (!auth.Check(req.Header("Authorization"))) {
        Refuse401(res);
        return;
    }
    const std::string operation = req.Header("CIMOperation");
    if (!EqualsIgnoringCase(operation, "MethodCall")) {
        RefuseWith(res, 400, "unsupported-operation", "CIMOperation must be MethodCall");
        return;
    }
    // The header may be absent. When present it must begin with "1.": "1.4" passes, while "2.0"
    // and a bare "1" get 501.
    if (req.Has("CIMProtocolVersion") && req.Header("CIMProtocolVersion").rfind("1.", 0) != 0) {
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
    const std::string method = req.Header("CIMMethod");
    std::string expected;
    // The name is narrowed for the header comparison and the metrics; a character outside ASCII
    // becomes '?'.
    for (wchar_t c : request.method) expected += static_cast<char>(c < 0x80 ? c : '?');
    *method_out = expected;
    // The body decides what is executed; the header is optional and only has to agree with it.
    if (req.Has("CIMMethod") && !EqualsIgnoringCase(method, expected)) {
        RefuseWith(res, 400, "header-mismatch",
                   "CIMMethod " + method + " is not the request's method " + expected);
        return;
    }
    // Has to be set before SendCimAnswer, which may send the head while the operation is still
    // running.
    res.SetHeader("CIMOperation", "MethodResponse");
    SendCimAnswer(res, [&](XmlOut& out) {
        std::optional<CimError> failure = operations.Execute(request, out);
        if (failure) *cim_status = failure->code;
        return failure;
    });
}

CimXmlServer::CimXmlServer(ServerOptions options, HttpLimits limits)
    : options_(std::move(options)), limits_(limits) {}

CimXmlServer::~CimXmlServer() {
    if (impl_) {
        // The observer points into impl_, so it is detached before that state is released and
        // destroyed. After a completed Run this is a second Release, which both members must
        // tolerate.
        zr::host::SetRequestObserver(nullptr);
        impl_->Release();
    }
}

bool CimXmlServer::Tls() const {
    return impl_ && impl_->tls;
}

bool CimXmlServer::Start(std::string* error) {
    std::string host;
    int port = 0;
    if (!ParseListenAddress(options_.listen, &host, &port, error)) return false;
    // One option alone already counts as asking for TLS, so a forgotten partner is reported
    // instead of falling back to plain HTTP.
    const bool tls = !options_.tls_cert.empty() || !options_.tls_key.empty();
    if (tls && (options_.tls_cert.empty() || options_.tls_key.empty())) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    // Basic credentials are readable on a plain connection, so other hosts are refused without
    // TLS.
    if (!tls && !IsLoopbackHost(host)) {
        *error = "listening on " + host + " needs TLS (--tls-cert FILE --tls-key FILE)";
        return false;
    }
    if (options_.threads < 1 || options_.threads > 1024) {
        *error = "--threads must be from 1 to 1024";
        return false;
    }
    // Fields not overwritten below keep the values given to the constructor.
    HttpLimits limits = limits_;
    limits.workers = options_.threads;
    limits.max_body_bytes = options_.max_request_bytes;
    limits.idle = limits.write_stall = std::chrono::seconds(options_.read_timeout_seconds);
    limits.request_deadline = std::chrono::seconds(options_.request_deadline_seconds);
    // Kept local until binding has succeeded: after a failed first Start impl_ is still null, and
    // Run, Stop and Route do nothing.
    auto impl = std::make_unique<Impl>(options_, limits);
    if (!impl->auth.Load(error)) return false;
    if (tls && !impl->http.UseTls(options_.tls_cert, options_.tls_key, error)) return false;
    impl->tls = tls;
    // The handlers keep this raw pointer. It stays valid when impl is moved into impl_, since only
    // the ownership moves, not the object.
    Impl* self = impl.get();
    impl->http.Route("POST", "/cimom",
                     [self](const HttpRequest& req, HttpResponse& res) { self->Handle(req, res); });
    impl->http.Route("GET", "/metrics",
                     [self](const HttpRequest& req, HttpResponse& res) { self->HandleMetrics(req, res); });
    if (!impl->http.Bind(host, port, error)) return false;
    // Read back after binding, because a requested port 0 has become a real number by now.
    port_ = impl->http.Port();
    zr::host::SetRequestObserver(&impl->metrics);
    impl_ = std::move(impl);
    return true;
}

// Takes effect only after a successful Start; before that the handler is silently dropped. No
// credentials check is added, unlike in the two built-in handlers.
void CimXmlServer::Route(std::string method, std::string path, HttpHandler handler) {
    if (impl_) impl_->http.Route(std::move(method), std::move(path), std::move(handler));
}

void CimXmlServer::Run() {
    if (!impl_) return;
    impl_->http.Run();
    // Must wait until the HTTP loop has returned, since the handlers use what is released here.
    impl_->Release();
}

// Only tells the HTTP loop to stop; releasing is left to Run or the destructor.
void CimXmlServer::Stop() {
    if (impl_) impl_->http.Stop();
}

}  // namespace zr::cimxml
