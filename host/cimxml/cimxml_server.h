// The CIM-XML endpoint: CIM operations over HTTP on POST /cimom, each request authenticated with
// HTTP Basic against the users file and answered on a pool of threads that call the providers at
// once. Loopback only unless TLS is configured.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace zr::cimxml {

struct ServerOptions {
    std::string listen = "127.0.0.1:5988";  // ADDR:PORT ("[::1]:5988"); port 0 picks a free one
    std::string tls_cert;                   // PEM files; both or neither
    std::string tls_key;
    int threads = 8;  // requests answered at once
    std::size_t max_request_bytes = std::size_t{1} << 20;
    int read_timeout_seconds = 5;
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
    explicit CimXmlServer(ServerOptions options);
    ~CimXmlServer();
    CimXmlServer(const CimXmlServer&) = delete;
    CimXmlServer& operator=(const CimXmlServer&) = delete;

    // Checks the options, reads the users and binds the address; false with a message.
    [[nodiscard]] bool Start(std::string* error);
    int Port() const { return port_; }
    bool Tls() const;
    // Answers requests until Stop; the requests in flight are finished before it returns.
    void Run();
    // May be called from any thread (a signal-waiting one), also before Run.
    void Stop();

  private:
    struct Impl;
    ServerOptions options_;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace zr::cimxml
