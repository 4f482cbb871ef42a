// The CIM-XML endpoint: CIM operations over HTTP on POST /cimom, each request authenticated with
// HTTP Basic against the users file and answered on a pool of threads that call the providers at
// once, its answer streamed as the enumeration delivers it. Loopback only unless TLS is configured.
// Other routes (with access rules of their own) can be served beside it.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/cimxml/cim_status.h"
#include "host/cimxml/http_server.h"

namespace zr::cimxml {

struct ServerOptions {
    std::string listen = "127.0.0.1:5988";  // ADDR:PORT ("[::1]:5988"); port 0 picks a free one
    std::string tls_cert;                   // PEM files; both or neither
    std::string tls_key;
    int threads = 8;                                       // requests answered at once
    std::size_t max_request_bytes = std::size_t{1} << 20;  // of a body, however it is sent
    int read_timeout_seconds = 5;                          // an idle connection, an answer's stalled write
    std::string users_file;
    int request_deadline_seconds = 10;  // for the whole of a request's headers and body
    // GET /metrics without credentials for clients on loopback (other clients still log in).
    bool metrics_open = false;
};

// "127.0.0.1:5988" -> host and port; false with a message otherwise.
[[nodiscard]] bool ParseListenAddress(const std::string& text, std::string* host, int* port,
                                      std::string* error);
bool IsLoopbackHost(const std::string& host);

class CimXmlServer {
  public:
    // limits: the HTTP limits that the options do not set (connections, headers).
    explicit CimXmlServer(ServerOptions options, HttpLimits limits = {});
    ~CimXmlServer();
    CimXmlServer(const CimXmlServer&) = delete;
    CimXmlServer& operator=(const CimXmlServer&) = delete;

    // Checks the options, reads the users and binds the address; false with a message.
    [[nodiscard]] bool Start(std::string* error);
    // After Start, before Run: another route served beside POST /cimom. Its handler decides who may
    // have it (the request carries the peer's address and its headers).
    void Route(std::string method, std::string path, HttpHandler handler);
    int Port() const { return port_; }
    bool Tls() const;
    // Answers requests until Stop; the requests in flight are finished before it returns.
    void Run();
    // May be called from any thread (a signal-waiting one), also before Run.
    void Stop();

  private:
    struct Impl;
    ServerOptions options_;
    HttpLimits limits_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

class XmlOut;

// Answers with the response message that run writes: whole (with its length) while it fits one
// chunk, else streamed in chunks as run writes it, ending with a CIMStatusCode trailer. When run
// fails after part of the answer went out (it returns the error), the message is left unfinished
// with an ERROR element and the trailer carries the error's code, so that no client can take it
// for a whole answer.
void SendCimAnswer(HttpResponse& res, const std::function<std::optional<CimError>(XmlOut&)>& run);

}  // namespace zr::cimxml
