/*
 * Takes one accepted socket from the optional TLS handshake to its close, handing each request to
 * a callback through a stream whose reads fail once that request's deadline is past. The socket is
 * non-blocking, so a call that cannot proceed comes back and waits in WaitFor, which measures
 * against a fixed time point. ServeConnection sets a new read deadline before each request, while
 * the stream keeps its receive buffer from one request to the next, so early bytes of a following
 * request are not lost. Writes have their own time-out, counted per call.
 */
#include "host/cimxml/deadline_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace zr::cimxml {
namespace {

using Clock = std::chrono::steady_clock;

// True once the socket is ready for events (or has failed, which the next call reports); false when
// the time point passes first.
bool WaitFor(int sock, short events, Clock::time_point until) {
    for (;;) {
        // The remaining time is worked out again after a signal, so interruptions cannot stretch
        // the wait. It is cut to whole milliseconds: 0.9 ms left becomes 0 and counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{sock, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// For an OpenSSL call that did not complete: the event to wait for, or 0 when it failed.
short WantedEvent(SSL* ssl, int result) {
    // SSL_get_error also looks at the thread's error queue, which is why callers clear it before
    // the OpenSSL call. A read can need POLLOUT and a write POLLIN, since TLS has messages of its
    // own to exchange.
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

// A non-blocking socket (or TLS session over it) whose reads fail once the request's deadline passes.
class DeadlineStream : public httplib::Stream {
  public:
    DeadlineStream(int sock, SSL* ssl, std::chrono::seconds write_timeout)
        : sock_(sock), ssl_(ssl), write_timeout_(write_timeout) {}

    void SetReadDeadline(Clock::time_point until) { read_until_ = until; }
    // poll sees only what the kernel still holds. Bytes already in buffer_ or decrypted inside the
    // SSL object must be asked for here, or a wait could run out with data at hand.
    bool HasBuffered() const { return pos_ < len_ || (ssl_ && SSL_pending(ssl_) > 0); }

    bool is_readable() const override { return HasBuffered() || WaitFor(sock_, POLLIN, read_until_); }
    bool is_writable() const override { return WaitFor(sock_, POLLOUT, Clock::now() + write_timeout_); }

    // May return less than asked for. After a receive of 300 bytes, single-byte reads take them at
    // pos_ 0 to 299; the next finds pos_ equal to len_ and receives again. End of stream (0) and
    // failure (-1) leave the buffer empty.
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == len_) {
            // The header lines are read a byte at a time; one receive serves many of them.
            if (size >= sizeof buffer_) return Receive(ptr, size);
            const ssize_t n = Receive(buffer_, sizeof buffer_);
            if (n <= 0) return n;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, len_ - pos_);
        std::memcpy(ptr, buffer_ + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // Fixed once for the call, so retries share one time-out. A partial write returns its
        // count, and the caller sends the rest with a new time-out.
        const Clock::time_point until = Clock::now() + write_timeout_;
        for (;;) {
            short wanted = POLLOUT;
            if (ssl_) {
                ERR_clear_error();
                const int r = SSL_write(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
                if (r > 0) return r;
                wanted = WantedEvent(ssl_, r);
                if (wanted == 0) return -1;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error; without it SIGPIPE
                // would by default end the process.
                const ssize_t n = send(sock_, ptr, size, MSG_NOSIGNAL);
                if (n >= 0) return n;
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            if (!WaitFor(sock_, wanted, until)) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip.clear();
        port = 0;
    }
    socket_t socket() const override { return sock_; }

  private:
    ssize_t Receive(char* ptr, size_t size) {
        for (;;) {
            short wanted = POLLIN;
            if (ssl_) {
                ERR_clear_error();
                const int r = SSL_read(ssl_, ptr, static_cast<int>(std::min<size_t>(size, INT_MAX)));
                if (r > 0) return r;
                // The peer's orderly TLS close is reported as 0, the same end of stream that recv
                // gives on a plain socket.
                if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) return 0;
                wanted = WantedEvent(ssl_, r);
                if (wanted == 0) return -1;
            } else {
                const ssize_t n = recv(sock_, ptr, size, 0);
                if (n >= 0) return n;
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            }
            if (!WaitFor(sock_, wanted, read_until_)) return -1;
        }
    }

    int sock_;
    SSL* ssl_;
    std::chrono::seconds write_timeout_;
    // Already past at construction: until SetReadDeadline is called, a read that would have to
    // wait fails.
    Clock::time_point read_until_ = Clock::now();
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// The TLS handshake, under the same deadline as a request.
bool Handshake(int sock, SSL* ssl, Clock::time_point until) {
    if (SSL_set_fd(ssl, sock) != 1) return false;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_accept(ssl);
        if (r == 1) return true;
        const short wanted = WantedEvent(ssl, r);
        if (wanted == 0 || !WaitFor(sock, wanted, until)) return false;
    }
}

}  // namespace

// Owns sock from the call on: a failed fcntl or handshake also ends at the shutdown and close
// below.
bool ServeConnection(int sock, SSL_CTX* ctx, const ConnectionLimits& limits, const ProcessRequest& process,
                     const std::function<bool()>& stopping) {
    const int flags = fcntl(sock, F_GETFL, 0);
    bool ok = flags >= 0 && fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
    SSL* ssl = nullptr;
    if (ok && ctx != nullptr) {
        ssl = SSL_new(ctx);
        ok = ssl != nullptr && Handshake(sock, ssl, Clock::now() + limits.request_deadline);
    }
    if (ok) {
        DeadlineStream stream(sock, ssl, limits.write_timeout);
        for (std::size_t count = 0; count < limits.max_requests && !stopping(); ++count) {
            // The deadline runs from the request's first byte; an idle connection ends after keep-alive.
            if (!stream.HasBuffered() && !WaitFor(sock, POLLIN, Clock::now() + limits.keep_alive)) break;
            stream.SetReadDeadline(Clock::now() + limits.request_deadline);
            bool closed = false;
            // The second argument marks the last request allowed: with max_requests 100 it is true
            // at count 99, so the answer can announce the close.
            ok = process(stream, count + 1 == limits.max_requests, closed);
            if (!ok || closed) break;
        }
    }
    if (ssl != nullptr) {
        // OpenSSL forbids SSL_shutdown after a fatal error on the session, hence the test. The
        // single call sends the close notice without waiting for the peer's.
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return ok;
}

}  // namespace zr::cimxml
