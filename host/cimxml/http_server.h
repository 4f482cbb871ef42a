// A small HTTP/1.1 server for the CIM-XML endpoint and the routes beside it. One thread reads every
// connection without blocking (accept, TLS handshake, headers, body) and hands each request that
// has arrived whole, within its limits and its deadline, to a bounded pool of workers, which answer
// it (whole or streamed in chunks) and give the connection back for its next request. A client
// that sends slowly or not at all therefore holds only a buffer, never a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zr::cimxml {

struct HttpLimits {
    std::size_t max_body_bytes = std::size_t{1} << 20;  // after chunked decoding
    std::size_t max_request_line = 8 << 10;             // else 414
    std::size_t max_header_line = 8 << 10;              // else 431, as are the two below
    std::size_t max_header_count = 100;
    std::size_t max_header_bytes = 64 << 10;  // request line, headers and chunked trailers together
    // A request must arrive whole within this time of the connection's accept or of the previous
    // answer's end, TLS handshake included; else 408 and the connection is closed.
    std::chrono::milliseconds request_deadline{10000};
    std::chrono::milliseconds idle{5000};              // before a request's first byte
    std::chrono::milliseconds write_stall{5000};       // an answer's write that makes no progress
    std::chrono::milliseconds answer_deadline{60000};  // for the client to take a whole answer
    std::size_t max_connections = 512;                 // more are answered 503 and closed
    std::size_t max_requests_per_connection = 1000;
    int workers = 8;  // requests answered at once
};

struct HttpRequest {
    std::string method;
    std::string target;  // as sent ("/cimom?x")
    std::string path;    // without the query
    int minor_version = 1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // decoded from chunks when it came chunked
    std::string peer;  // the client's address ("127.0.0.1", "::1")
    bool tls = false;

    // The first header of that name (without regard to case), or null.
    const std::string* Find(std::string_view name) const;
    std::string Header(std::string_view name) const;
    bool Has(std::string_view name) const { return Find(name) != nullptr; }
};

class HttpConnection;

// What a handler answers. Either Send (a whole body) or Begin, Write..., End (a body streamed in
// chunks: only Begin's head and the bytes written so far are held, in a buffer of fixed size).
class HttpResponse {
  public:
    explicit HttpResponse(HttpConnection* connection) : connection_(connection) {}
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;

    int status = 200;
    void SetHeader(std::string name, std::string value);

    void Send(std::string_view body, std::string_view content_type);
    // trailers: names of the trailer fields End may send (announced in the head).
    void Begin(std::string_view content_type, std::string_view trailers = {});
    // False once the client can no longer be written to; the handler may stop early.
    bool Write(std::string_view bytes);
    // The last chunk, with trailer fields ("Name: value" lines) when given.
    void End(const std::vector<std::pair<std::string, std::string>>& trailers = {});

    bool HeadSent() const { return head_sent_; }
    bool Failed() const { return failed_; }
    bool Ended() const { return ended_; }

  private:
    friend class HttpServer;
    bool Flush(std::string_view data, bool last);
    std::string Head(std::string_view content_type, const std::string& framing) const;

    HttpConnection* connection_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::string buffer_;            // the head not yet sent, then the chunk being filled
    std::size_t pending_head_ = 0;  // bytes of buffer_ that are the head
    std::string last_chunk_;
    bool head_sent_ = false;
    bool chunked_ = false;
    bool failed_ = false;
    bool ended_ = false;
    bool close_after_ = false;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
  public:
    explicit HttpServer(HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before Run: a handler for METHOD PATH (exact path). Other paths get 404, other methods on a
    // known path 405.
    void Route(std::string method, std::string path, HttpHandler handler);
    // Before Bind: serve TLS with these PEM files; false with a message.
    [[nodiscard]] bool UseTls(const std::string& cert_file, const std::string& key_file, std::string* error);
    // Binds the address alone (a second server on the same port fails); false with the reason.
    [[nodiscard]] bool Bind(const std::string& host, int port, std::string* error);
    int Port() const;
    // Serves until Stop; the requests in flight are answered before it returns.
    void Run();
    // From any thread (a signal-waiting one), also before Run.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zr::cimxml
