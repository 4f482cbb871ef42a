// HTTP servers whose every request must arrive whole (headers and body) before a deadline, so
// that a client sending a byte now and then cannot hold a connection thread for longer than that.
// The per-read time-out alone restarts with each byte.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <type_traits>

namespace zr::cimxml {

struct ConnectionLimits {
    std::chrono::seconds request_deadline{10};
    std::chrono::seconds keep_alive{5};
    std::chrono::seconds write_timeout{5};
    std::size_t max_requests = 100;
};

// Answers the requests of one accepted connection (over TLS when ctx is set) and closes it;
// process reads and answers one request from the stream, stopping says the server is stopping.
using ProcessRequest = std::function<bool(httplib::Stream& stream, bool close_connection, bool& closed)>;
bool ServeConnection(int sock, SSL_CTX* ctx, const ConnectionLimits& limits, const ProcessRequest& process,
                     const std::function<bool()>& stopping);

// Base is httplib::Server or httplib::SSLServer.
template <class Base>
class DeadlineServer : public Base {
  public:
    template <class... Args>
    explicit DeadlineServer(std::chrono::seconds request_deadline, Args&&... args)
        : Base(std::forward<Args>(args)...), request_deadline_(request_deadline) {}

  private:
    bool process_and_close_socket(socket_t sock) override {
        ConnectionLimits limits;
        limits.request_deadline = request_deadline_;
        limits.keep_alive = std::chrono::seconds(this->keep_alive_timeout_sec_);
        limits.write_timeout = std::chrono::seconds(this->write_timeout_sec_);
        limits.max_requests = this->keep_alive_max_count_;
        SSL_CTX* ctx = nullptr;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) ctx = this->ssl_context();
        return ServeConnection(
            sock, ctx, limits,
            [this](httplib::Stream& stream, bool close, bool& closed) {
                return this->process_request(stream, close, closed, [](httplib::Request&) {});
            },
            [this] { return this->svr_sock_ == INVALID_SOCKET; });
    }

    std::chrono::seconds request_deadline_;
};

}  // namespace zr::cimxml
