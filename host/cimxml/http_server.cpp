/*
 * Serves HTTP/1.0 and 1.1, plain or over TLS, with one reader thread and a pool of workers. The
 * thread in Run polls the listener and the connections no worker holds, parses bytes as they come
 * and queues a connection once its request is whole. A worker calls the matching route's handler,
 * writes the answer and gives the connection back through a second list and a wake-up pipe.
 * Ownership moves with the pointer, so a connection has no lock of its own. Bind, UseTls and Route
 * belong before Run, whose threads read what they set without a lock.
 */
#include "host/cimxml/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace zr::cimxml {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 64 << 10;  // an answer's body is written in pieces of this size
constexpr std::size_t kReadBytes = 16 << 10;   // one receive
constexpr std::size_t kChunkLineBytes = 1024;  // a chunk's size line with its extensions
constexpr std::size_t kDrainBytes = 8 << 20;   // read and dropped after a refusal, so the client sees it
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr auto kRefusalWrite = std::chrono::milliseconds(20);  // the reader thread never waits longer

// The casts matter: std::tolower is undefined for the negative values a plain char can hold, and a
// header may contain such bytes.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Strips spaces and tabs only. The result is a view into the caller's string and lives no longer
// than it; a value of nothing but blanks becomes empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Whether a comma-separated header value lists that token (without regard to case).
bool ListsToken(std::string_view value, std::string_view token) {
    // For "keep-alive, Close" and the token "close", the first element fails, the view moves past
    // the comma, and " Close" matches once trimmed. An empty value lists nothing.
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (EqualsIgnoringCase(Trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A handler may set a status that is not listed; the default still gives the status line a reason,
// so it stays well formed.
const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

// A refusal the reader thread writes itself; the connection is closed after it.
std::string RefusalText(int status, const std::string& message) {
    // The length counts the added newline: the message "no" makes a body of 3 bytes.
    const std::string body = message + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Waits against a fixed time point rather than a duration, so a signal that interrupts poll does
// not start the time again. True also covers an error on the descriptor, which the caller's next
// read or write reports.
bool WaitFor(int fd, short events, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

// For an OpenSSL call that did not complete: the event to wait for, or 0 when it failed.
short WantedEvent(SSL* ssl, int result) {
    // Valid only straight after the failed call on the same thread, with the error queue cleared
    // before that call; a stale entry would make a mere wait look like a failure.
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

// An address of another family gives an empty string.
std::string PeerAddress(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    }
    return text;
}

}  // namespace

// Returns the first match in the order received. The pointer refers into headers, so it is good
// only until that list changes.
const std::string* HttpRequest::Find(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (EqualsIgnoringCase(n, name)) return &v;
    }
    return nullptr;
}

// A missing header and an empty one look alike here; callers that must tell them apart use Find,
// as HeadComplete does.
std::string HttpRequest::Header(std::string_view name) const {
    const std::string* value = Find(name);
    return value == nullptr ? std::string() : *value;
}

// One client connection. The reader thread owns it while it reads a request; a worker owns it
// while it answers, and gives it back.
class HttpConnection {
  public:
    // A TLS connection starts in kHandshake, a plain one in kReading; both then alternate between
    // kReading and kBusy. While kBusy the reader looks at nothing but the state. kDraining also
    // serves as the way to close: with drain_until set to now, Turn drops the connection on its
    // next pass.
    enum class State { kHandshake, kReading, kBusy, kDraining };

    HttpConnection(int fd, SSL* ssl, std::string peer, Clock::time_point accepted,
                   std::chrono::milliseconds stall)
        : fd(fd), ssl(ssl), peer(std::move(peer)), stall(stall), ready_at(accepted) {}
    // The SSL object does not own the descriptor that SSL_set_fd gave it, so the descriptor is
    // closed here, after the session that uses it is freed.
    ~HttpConnection() {
        if (ssl != nullptr) SSL_free(ssl);
        close(fd);
    }

    // Writes all of it; false when the client stops taking bytes for the stall time or is gone.
    bool WriteAll(const char* data, std::size_t size, std::chrono::milliseconds stall) {
        // With size 0 the loop is skipped and the result is true. WriteParts relies on this when
        // it has nothing joined, and SSL_write is never called with a zero length.
        while (size > 0) {
            short wanted = POLLOUT;
            ssize_t n = -1;
            if (ssl != nullptr) {
                ERR_clear_error();
                // Until this succeeds, data and size stay the same, because OpenSSL requires an
                // unfinished write to be retried with the same contents.
                const int r = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
                if (r > 0)
                    n = r;
                else if ((wanted = WantedEvent(ssl, r)) == 0)
                    return false;
            } else {
                n = send(fd, data, size, MSG_NOSIGNAL);
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            }
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            // Progress renews the stall time, but write_until caps the whole answer, so a client
            // taking one byte at a time cannot hold a worker without end. With a stall of 5 s and
            // write_until 3 s away, the wait is 3 s.
            if (!WaitFor(fd, wanted, std::min(Clock::now() + stall, write_until))) return false;
        }
        return true;
    }

    // Writes the parts in order as if they were one, without joining them (plain sockets gather
    // them in one call; TLS joins only small ones into one record).
    bool WriteParts(std::vector<std::string_view> parts, std::chrono::milliseconds stall) {
        if (ssl != nullptr) {
            // 16384 bytes is the most one TLS record carries. Larger parts are written from their
            // own memory, after whatever was joined before them so that order holds; small ones
            // such as a chunk's size line do not cost a record each.
            std::string joined;
            for (std::string_view part : parts) {
                if (part.size() > 16384) {
                    if (!WriteAll(joined.data(), joined.size(), stall) ||
                        !WriteAll(part.data(), part.size(), stall))
                        return false;
                    joined.clear();
                } else {
                    joined.append(part);
                }
            }
            return WriteAll(joined.data(), joined.size(), stall);
        }
        std::size_t first = 0;
        while (first < parts.size()) {
            // At most eight parts go into one call; any further ones are picked up by a later
            // round, as first moves on.
            iovec io[8];
            int count = 0;
            for (std::size_t i = first; i < parts.size() && count < 8; ++i) {
                io[count].iov_base = const_cast<char*>(parts[i].data());
                io[count++].iov_len = parts[i].size();
            }
            msghdr message{};
            message.msg_iov = io;
            message.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
                if (!WaitFor(fd, POLLOUT, std::min(Clock::now() + stall, write_until))) return false;
                continue;
            }
            // A short send may end inside a part. With parts of 200, 6 and 65536 bytes and 1000
            // sent, the first two are dropped and the third loses its first 794 bytes. The
            // comparison is >=, so empty parts are dropped too and the loop can end.
            auto sent = static_cast<std::size_t>(n);
            while (first < parts.size() && sent >= parts[first].size()) sent -= parts[first++].size();
            if (first < parts.size()) parts[first].remove_prefix(sent);
        }
        return true;
    }

    // Reads what is there now; 0 when nothing is, -1 when the client is gone or failed.
    ssize_t Receive(char* buffer, std::size_t size, short* wanted) {
        *wanted = POLLIN;
        // Unlike recv, 0 here means "nothing yet" and -1 the end, whether by an orderly close or
        // an error. For TLS, wanted tells which event allows another try, and that may be POLLOUT.
        if (ssl != nullptr) {
            ERR_clear_error();
            const int r = SSL_read(ssl, buffer, static_cast<int>(size));
            if (r > 0) return r;
            *wanted = WantedEvent(ssl, r);
            return *wanted == 0 ? -1 : 0;
        }
        const ssize_t n = recv(fd, buffer, size, 0);
        if (n > 0) return n;
        if (n == 0) return -1;
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }

    int fd;
    SSL* ssl;
    std::string peer;
    std::chrono::milliseconds stall;  // of an answer's writes
    State state = State::kReading;
    short wanted = POLLIN;       // what the reader thread waits for
    Clock::time_point ready_at;  // accept, or the end of the previous answer
    Clock::time_point write_until =
        Clock::time_point::max();  // the answer being written must be taken by then
    Clock::time_point drain_until;
    std::size_t drained = 0;
    // Counts answers begun on this connection, over its whole life; ResetRequest leaves it alone.
    std::size_t requests = 0;
    bool keep = false;  // set by the worker: read the next request

    // The request being read from in.
    enum class Phase { kHead, kBody, kChunkLine, kChunkData, kChunkEnd, kTrailer };
    // Raw bytes as received. They are kept until ResetRequest even after being parsed, so scan and
    // line_start stay valid offsets throughout one request.
    std::string in;
    // A request with a length goes from kHead to kBody. A chunked one goes from kHead to
    // kChunkLine, then through kChunkData and kChunkEnd back to kChunkLine for each chunk, until a
    // size of 0 leads to kTrailer.
    Phase phase = Phase::kHead;
    std::size_t scan = 0;        // how far in has been looked at
    std::size_t line_start = 0;  // of the line being scanned
    std::size_t head_bytes = 0;  // lines of head and trailer so far
    std::size_t header_count = 0;
    std::size_t body_left = 0;  // kBody: bytes still to come; kChunkData: of this chunk
    bool saw_request_line = false;
    bool continue_sent = false;
    HttpRequest request;

    // Drops only what the finished request used, up to scan; bytes after it begin the next,
    // pipelined request and move to the front. Accept calls this too, since it is what fills in
    // the new request's peer and tls.
    void ResetRequest() {
        in.erase(0, scan);
        phase = Phase::kHead;
        scan = line_start = head_bytes = header_count = body_left = 0;
        saw_request_line = continue_sent = false;
        request = HttpRequest{};
        request.peer = peer;
        request.tls = ssl != nullptr;
    }
};

struct HttpServer::Impl {
    explicit Impl(HttpLimits l) : limits(l) {}
    // An SSL object holds its own reference to the context, so releasing the server's reference
    // here does not pull it from under a session that still exists.
    ~Impl() {
        if (listener >= 0) close(listener);
        if (wake[0] >= 0) close(wake[0]);
        if (wake[1] >= 0) close(wake[1]);
        if (ctx != nullptr) SSL_CTX_free(ctx);
    }

    struct Route {
        std::string method;
        std::string path;
        HttpHandler handler;
    };

    // What reading a request came to.
    struct Outcome {
        // A default Outcome means kMore, so Parse can return {} when it needs more bytes. Status
        // and message have a meaning only with kRefuse.
        enum Kind { kMore, kComplete, kRefuse } kind = kMore;
        int status = 0;
        std::string message;
    };

    // Bind may change max_connections to suit the process's descriptor limit.
    HttpLimits limits;
    // Searched by the workers without the mutex, so the list must not change while Run is active.
    std::vector<Route> routes;
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    int port = 0;
    // A non-blocking pipe: the reader polls wake[0], and Stop and the workers write to wake[1].
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};

    std::vector<std::unique_ptr<HttpConnection>> connections;  // reader thread only

    // Guards work, returned and workers_done. Passing a connection through either list under this
    // mutex also makes one thread's changes to it visible to the other.
    std::mutex mutex;
    std::condition_variable work_ready;
    // Both lists borrow their pointers from connections. A connection in either is kBusy, and Turn
    // never closes a busy one, so the pointers stay valid.
    std::deque<HttpConnection*> work;       // requests read whole, to be answered
    std::vector<HttpConnection*> returned;  // answered, back to the reader
    bool workers_done = false;

    // The result can be ignored: when the pipe is full, unread bytes are already there to wake the
    // reader.
    void Wake() {
        const char byte = 1;
        (void)!write(wake[1], &byte, 1);
    }

    // Kept from one Turn to the next, so that the vectors reuse their memory and a pause in
    // accepting outlasts the round that began it.
    struct LoopState {
        std::vector<pollfd> fds;
        std::vector<HttpConnection*> polled;
        bool accepting = true;
        Clock::time_point accept_again{};
    };
    void Loop();
    bool Turn(LoopState& state);
    // False when the process is out of descriptors (accepting pauses a moment).
    bool Accept(Clock::time_point now);
    void OnReady(HttpConnection* c, Clock::time_point now);
    Outcome Parse(HttpConnection* c);
    Outcome HeadComplete(HttpConnection* c);
    void Refuse(HttpConnection* c, int status, const std::string& message, Clock::time_point now);
    Clock::time_point Deadline(const HttpConnection* c) const;
    void Work();
    void Answer(HttpConnection* c);
};

// ---- reading ----------------------------------------------------------------------------------

HttpServer::Impl::Outcome HttpServer::Impl::HeadComplete(HttpConnection* c) {
    // Decides how the body is delimited, once the blank line after the headers is read: by chunks,
    // by a length, or not at all. It sets the phase for Parse to go on with, or ends the request
    // here.
    HttpRequest& r = c->request;
    const std::string* te = r.Find("Transfer-Encoding");
    const std::string* ce = r.Find("Content-Encoding");
    std::size_t lengths = 0;
    std::string length_text;
    for (const auto& [name, value] : r.headers) {
        if (!EqualsIgnoringCase(name, "Content-Length")) continue;
        // Repeats of the same length are accepted, differing ones are not: "5" and "5" pass, "5"
        // and "05" are refused since the text is compared. Otherwise it would be unclear where the
        // next request begins.
        if (lengths++ > 0 && value != length_text)
            return {Outcome::kRefuse, 400, "conflicting Content-Length"};
        length_text = value;
    }
    if (ce != nullptr && !EqualsIgnoringCase(Trim(*ce), "identity")) {
        return {Outcome::kRefuse, 415,
                "Content-Encoding " + *ce + " is not accepted; send the body as it is"};
    }
    if (te != nullptr) {
        // Two framings could put the end of the body in two places, so neither is preferred.
        if (lengths > 0) return {Outcome::kRefuse, 400, "both Transfer-Encoding and Content-Length"};
        if (!EqualsIgnoringCase(Trim(*te), "chunked")) {
            return {Outcome::kRefuse, 501, "Transfer-Encoding " + *te + " is not supported (only chunked)"};
        }
        c->phase = HttpConnection::Phase::kChunkLine;
    } else if (lengths > 0) {
        // Nineteen digits always fit in an unsigned 64-bit number, so stoull below cannot throw.
        // The digits-only test also keeps out signs and blanks, which stoull would accept.
        if (length_text.empty() || length_text.size() > 19 ||
            length_text.find_first_not_of("0123456789") != std::string::npos) {
            return {Outcome::kRefuse, 400, "Content-Length is not a number"};
        }
        const unsigned long long length = std::stoull(length_text);
        if (length > limits.max_body_bytes) {
            return {Outcome::kRefuse, 413,
                    "the body exceeds " + std::to_string(limits.max_body_bytes) + " bytes"};
        }
        c->body_left = static_cast<std::size_t>(length);
        // No body will follow, so the request is whole now and an Expect header is not looked at.
        if (c->body_left == 0) return {Outcome::kComplete, 0, {}};
        c->phase = HttpConnection::Phase::kBody;
        // Only a small part is reserved ahead: a client that announces a large body and sends none
        // does not make the server set memory aside for it.
        r.body.reserve(std::min<std::size_t>(c->body_left, kReadBytes));
    } else {
        return {Outcome::kComplete, 0, {}};
    }
    const std::string* expect = r.Find("Expect");
    if (expect != nullptr) {
        if (!EqualsIgnoringCase(Trim(*expect), "100-continue"))
            return {Outcome::kRefuse, 417, "unknown Expect"};
        // Sent only while no body byte has arrived, since a client that is already sending is not
        // waiting for it. HTTP/1.0 does not know interim answers.
        if (c->scan == c->in.size() && r.minor_version >= 1 && !c->continue_sent) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            c->continue_sent = true;
            (void)c->WriteAll(kContinue, sizeof kContinue - 1, kRefusalWrite);
        }
    }
    return {Outcome::kMore, 0, {}};
}

// Consumes as much of in as it can and keeps its place in the connection, so it can be called
// again whenever bytes arrive, however they are split. It returns at a whole request, at a
// refusal, or when it needs more.
HttpServer::Impl::Outcome HttpServer::Impl::Parse(HttpConnection* c) {
    using Phase = HttpConnection::Phase;
    std::string& in = c->in;
    HttpRequest& r = c->request;
    for (;;) {
        if (c->phase == Phase::kBody || c->phase == Phase::kChunkData) {
            // Takes what is there, up to body_left. With 100 bytes to come and 30 in the buffer,
            // 30 are moved, 70 remain and the result is kMore; bytes past the body stay in the
            // buffer.
            const std::size_t n = std::min(c->body_left, in.size() - c->scan);
            r.body.append(in, c->scan, n);
            c->scan += n;
            c->body_left -= n;
            if (c->body_left > 0) return {};
            if (c->phase == Phase::kBody) return {Outcome::kComplete, 0, {}};
            c->phase = Phase::kChunkEnd;
            c->line_start = c->scan;
            continue;
        }
        // A line: the request line, a header, a chunk's size or end, or a trailer.
        const std::size_t limit = c->phase == Phase::kChunkLine || c->phase == Phase::kChunkEnd
                                      ? kChunkLineBytes
                                  : c->saw_request_line ? limits.max_header_line
                                                        : limits.max_request_line;
        // The search starts at scan, not at line_start, so a line arriving in small pieces is not
        // searched from its beginning each time.
        const std::size_t nl = in.find('\n', c->scan);
        const std::size_t end = nl == std::string::npos ? in.size() : nl;
        const bool in_head = c->phase == Phase::kHead || c->phase == Phase::kTrailer;
        // Checked before the line's end is known, or a line without an end could grow the buffer
        // without limit. A trailing carriage return counts towards the length.
        if (end - c->line_start > limit) {
            if (!in_head) return {Outcome::kRefuse, 400, "a chunk size line is too long"};
            if (!c->saw_request_line)
                return {Outcome::kRefuse, 414,
                        "the request line exceeds " + std::to_string(limit) + " bytes"};
            return {Outcome::kRefuse, 431, "a header line exceeds " + std::to_string(limit) + " bytes"};
        }
        // The sum of all head lines is bounded as well, the unfinished one included; many short
        // lines would pass the per-line test.
        if (in_head && c->head_bytes + (end - c->line_start) > limits.max_header_bytes) {
            return {Outcome::kRefuse, 431,
                    "the headers exceed " + std::to_string(limits.max_header_bytes) + " bytes"};
        }
        if (nl == std::string::npos) {
            // Everything so far has been searched; line_start stays, so the next call sees the
            // whole line.
            c->scan = in.size();
            return {};
        }
        std::string_view line(in.data() + c->line_start, nl - c->line_start);
        // A bare line feed is accepted as a line end as well as the usual pair.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines before a request line count too, so a client cannot send them without end.
        c->head_bytes += in_head ? nl + 1 - c->line_start : 0;
        c->scan = c->line_start = nl + 1;
        switch (c->phase) {
            case Phase::kHead:
                if (!c->saw_request_line) {
                    if (line.empty()) continue;  // a stray line end between requests
                    const std::size_t sp1 = line.find(' ');
                    // In "POST /cimom HTTP/1.1" the spaces are at 4 and 11: the method is the
                    // first 4 characters, the target the 6 from position 5, and the version begins
                    // at 12. A third space, an empty method or an empty target is refused.
                    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
                    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos ||
                        sp1 == 0 || sp2 == sp1 + 1) {
                        return {Outcome::kRefuse, 400, "not an HTTP request line"};
                    }
                    const std::string_view version = line.substr(sp2 + 1);
                    if (version == "HTTP/1.1") {
                        r.minor_version = 1;
                    } else if (version == "HTTP/1.0") {
                        r.minor_version = 0;
                    } else if (version.substr(0, 5) == "HTTP/") {
                        return {Outcome::kRefuse, 505, "only HTTP/1.0 and 1.1 are served"};
                    } else {
                        return {Outcome::kRefuse, 400, "not an HTTP request line"};
                    }
                    r.method = line.substr(0, sp1);
                    r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
                    // Routes are matched on the path alone; without a '?' find gives npos, and the
                    // whole target is taken.
                    r.path = r.target.substr(0, r.target.find('?'));
                    c->saw_request_line = true;
                    continue;
                }
                // From here on, head and trailer lines share the same checks.
                [[fallthrough]];
            case Phase::kTrailer: {
                if (line.empty()) {
                    if (c->phase == Phase::kTrailer) return {Outcome::kComplete, 0, {}};
                    // On kMore the phase has moved to the body or the first chunk line, so the
                    // loop goes on with bytes that may already be in the buffer.
                    const Outcome o = HeadComplete(c);
                    if (o.kind != Outcome::kMore) return o;
                    continue;
                }
                // Head and trailer share this count, as they share head_bytes, so a trailer gets
                // no fresh allowance.
                if (++c->header_count > limits.max_header_count) {
                    return {Outcome::kRefuse, 431,
                            "more than " + std::to_string(limits.max_header_count) + " header lines"};
                }
                const std::size_t colon = line.find(':');
                // Refuses folded lines, which begin with a blank, and names with a blank before
                // the colon, such as "Host : x", which different HTTP parsers may read in
                // different ways.
                if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t' ||
                    line.substr(0, colon).find_first_of(" \t") != std::string_view::npos) {
                    return {Outcome::kRefuse, 400, "a header line is not NAME: VALUE"};
                }
                // Trailer fields are bounded and dropped: nothing here reads them.
                if (c->phase == Phase::kHead)
                    r.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
                continue;
            }
            case Phase::kChunkLine: {
                // Extensions after ';' are dropped: "1a;name=x" leaves "1a", a chunk of 26 bytes.
                const std::string_view size = Trim(line.substr(0, line.find(';')));
                // Fifteen hexadecimal digits are 60 bits, so the conversion below cannot overflow.
                if (size.empty() || size.size() > 15 ||
                    size.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                    return {Outcome::kRefuse, 400, "a chunk size is not a hexadecimal number"};
                }
                const std::size_t bytes = std::stoull(std::string(size), nullptr, 16);
                // Written as a subtraction so that a huge size cannot wrap a sum around. The body
                // never exceeds the maximum, so the difference is not negative: with a maximum of
                // 100 and 90 read, a chunk of 11 is refused before any of it is stored.
                if (bytes > limits.max_body_bytes - r.body.size()) {
                    return {Outcome::kRefuse, 413,
                            "the body exceeds " + std::to_string(limits.max_body_bytes) + " bytes"};
                }
                if (bytes == 0) {
                    c->phase = Phase::kTrailer;
                } else {
                    c->phase = Phase::kChunkData;
                    c->body_left = bytes;
                }
                continue;
            }
            case Phase::kChunkEnd:
                // The line end after a chunk's data is no part of the data. Anything else there
                // means that the size and the content disagree.
                if (!line.empty()) return {Outcome::kRefuse, 400, "a chunk does not end where its size says"};
                c->phase = Phase::kChunkLine;
                continue;
            default:
                continue;
        }
    }
}

// Runs on the reader thread, so it makes one brief attempt to write and ignores the result. After
// a refusal the place of the next request is unknown, so the connection is never read for requests
// again.
void HttpServer::Impl::Refuse(HttpConnection* c, int status, const std::string& message,
                              Clock::time_point now) {
    const std::string text = RefusalText(status, message);
    c->write_until = now + kRefusalWrite;
    (void)c->WriteAll(text.data(), text.size(), kRefusalWrite);
    // The rest of what the client sends is read and dropped for a while, never parsed, so that it
    // gets to read the refusal rather than a reset.
    shutdown(c->fd, SHUT_WR);
    c->state = HttpConnection::State::kDraining;
    c->drain_until = now + kDrainTime;
    // What was received is of no more use; its memory is given back at once rather than held while
    // draining.
    c->in.clear();
    c->in.shrink_to_fit();
    c->request = HttpRequest{};
}

// Reads what the connection has (the handshake first) and hands a whole request to the workers.
// False when the connection is to be closed.
void HttpServer::Impl::OnReady(HttpConnection* c, Clock::time_point now) {
    using State = HttpConnection::State;
    if (c->state == State::kHandshake) {
        ERR_clear_error();
        const int r = SSL_accept(c->ssl);
        if (r != 1) {
            // poll must wait for the event the handshake needs, which changes between reading and
            // writing from one step to the next.
            c->wanted = WantedEvent(c->ssl, r);
            if (c->wanted == 0) c->state = State::kDraining, c->drain_until = now;  // closed below
            return;
        }
        // Goes straight on to reading: the client's request may already be inside the SSL object,
        // where poll would not see it.
        c->state = State::kReading;
    }
    char buffer[kReadBytes];
    for (;;) {
        short wanted = POLLIN;
        const ssize_t n = c->Receive(buffer, sizeof buffer, &wanted);
        if (c->state == State::kDraining) {
            if (n < 0 || (c->drained += static_cast<std::size_t>(std::max<ssize_t>(n, 0))) > kDrainBytes)
                c->drain_until = now;
            // A result of 0 leaves the rest of the draining to a later round; reading ends at
            // drain_until, after kDrainBytes or when the client closes.
            if (n <= 0) return;
            continue;
        }
        if (n < 0) {
            // A request still incomplete when the client closes is dropped without an answer. One
            // that was whole by then has already gone to the workers.
            c->state = State::kDraining;  // gone: closed below
            c->drain_until = now;
            return;
        }
        if (n > 0) c->in.append(buffer, static_cast<std::size_t>(n));
        // What is already buffered (a pipelined request) is parsed before waiting for more.
        const Outcome o = Parse(c);
        if (o.kind == Outcome::kRefuse) {
            // The state is now kDraining, so the next pass of this loop drops bytes instead of
            // parsing them.
            Refuse(c, o.status, o.message, now);
            continue;
        }
        if (o.kind == Outcome::kComplete) {
            // Set before the pointer is queued. Once the mutex is released a worker may be using
            // the connection, so the reader returns without touching it again.
            c->state = State::kBusy;
            {
                std::lock_guard<std::mutex> lock(mutex);
                work.push_back(c);
            }
            work_ready.notify_one();
            return;
        }
        if (n == 0) {
            // Only now is there nothing left to read or parse. Stopping earlier could leave
            // decrypted bytes in the SSL object with no event to announce them.
            c->wanted = wanted;
            return;
        }
    }
}

// Measured from ready_at, which neither the handshake nor arriving bytes move, so handshake and
// first request share one allowance. With idle 5 s and request_deadline 10 s, a silent connection
// ends at 5 s; a byte at 4 s moves its end to 10 s, and later bytes move it no further.
Clock::time_point HttpServer::Impl::Deadline(const HttpConnection* c) const {
    if (c->state == HttpConnection::State::kDraining) return c->drain_until;
    const Clock::time_point whole = c->ready_at + limits.request_deadline;
    if (c->state == HttpConnection::State::kReading && c->in.empty()) {
        return std::min(whole, c->ready_at + limits.idle);
    }
    return whole;
}

bool HttpServer::Impl::Accept(Clock::time_point now) {
    // Bounded, so that a flood of new clients cannot keep the reader from the connections it has;
    // the rest are taken in the next round.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd =
            accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // Usually just an empty queue. Running out of descriptors is told apart because the
        // waiting client keeps the listener readable, and poll would return at once, over and
        // over.
        if (fd < 0) return errno != EMFILE && errno != ENFILE;
        if (connections.size() >= limits.max_connections) {
            // Before a handshake a TLS client could not read this text, so it just sees the
            // connection close.
            if (ctx == nullptr) {
                const std::string text = RefusalText(503, "too many connections; try again");
                (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            }
            close(fd);
            continue;
        }
        const int one = 1;
        // Without this, the small last piece of an answer could be held back until the client
        // acknowledges the previous one.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        SSL* ssl = nullptr;
        if (ctx != nullptr) {
            ssl = SSL_new(ctx);
            if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
                if (ssl != nullptr) SSL_free(ssl);
                close(fd);
                continue;
            }
        }
        std::unique_ptr<HttpConnection> c;
        // Until the HttpConnection exists, nothing else owns the descriptor and the session, so a
        // failure must release both here. Afterwards its destructor does, also when one of the
        // calls below throws.
        try {
            c = std::make_unique<HttpConnection>(fd, ssl, PeerAddress(address), now, limits.write_stall);
        } catch (...) {
            if (ssl != nullptr) SSL_free(ssl);
            close(fd);
            throw;
        }
        c->state = ssl != nullptr ? HttpConnection::State::kHandshake : HttpConnection::State::kReading;
        c->ResetRequest();
        connections.push_back(std::move(c));
    }
    return true;
}

void HttpServer::Impl::Loop() {
    LoopState state;
    for (;;) {
        bool done = false;
        try {
            done = Turn(state);
        } catch (...) {
            // Out of memory between connections: nothing is lost but time; try again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done) break;
    }
    // Every connection is closed; the workers may end.
    connections.clear();
    {
        // Set under the mutex: a worker that has just found no work but is not yet asleep would
        // otherwise miss the notification and never end.
        std::lock_guard<std::mutex> lock(mutex);
        workers_done = true;
    }
    work_ready.notify_all();
}

// One round of the reader: connections given back, closes, one poll and what it found. True once
// the server has stopped and nothing is being answered.
bool HttpServer::Impl::Turn(LoopState& state) {
    using State = HttpConnection::State;
    std::vector<pollfd>& fds = state.fds;
    std::vector<HttpConnection*>& polled = state.polled;
    bool& accepting = state.accepting;
    Clock::time_point& accept_again = state.accept_again;
    {
        // Read once, so that the whole round acts on the same answer.
        const bool stop = stopping.load();
        std::vector<HttpConnection*> back;
        {
            // The list is swapped out so that workers wait for the mutex no longer than that; the
            // connections are then handled without it.
            std::lock_guard<std::mutex> lock(mutex);
            back.swap(returned);
        }
        Clock::time_point now = Clock::now();
        for (HttpConnection* c : back) {
            if (!c->keep || stop) {
                c->state = State::kDraining;
                c->drain_until = now;
                continue;
            }
            c->state = State::kReading;
            c->ready_at = now;
            try {
                // The next request may already be in the buffer or in the SSL object, where poll
                // reports nothing. OnReady is therefore called without waiting for an event.
                c->ResetRequest();
                OnReady(c, now);
            } catch (...) {
                c->state = State::kDraining;
                c->drain_until = now;
            }
        }
        // Close what has ended; on stopping, everything not being answered.
        std::size_t busy = 0;
        for (std::size_t i = 0; i < connections.size();) {
            HttpConnection* c = connections[i].get();
            if (c->state == State::kBusy) {
                ++busy;
                ++i;
                continue;
            }
            const bool expired = now >= Deadline(c);
            // Only a client that has begun a request gets a 408; an idle connection is closed
            // without a word. Setting drain_until to now skips the draining, and the test below
            // closes it in this same pass.
            if (expired && c->state == State::kReading && !c->in.empty()) {
                Refuse(c, 408, "the request did not arrive whole in time", now);
                c->drain_until = now;
            }
            if (stop || expired) {
                // The last connection takes the freed place and i stays where it is, so that one
                // is examined next. Order in the list does not matter.
                connections[i] = std::move(connections.back());
                connections.pop_back();
                continue;
            }
            ++i;
        }
        if (stop) {
            // Closing the listener first turns new clients away while the answers in progress are
            // finished.
            if (listener >= 0) {
                close(listener);
                listener = -1;
            }
            if (busy == 0) return true;
        }
        fds.clear();
        polled.clear();
        // The order of entries is the key to the results below: the wake-up pipe, then the
        // listener if it is polled, then one entry for each pointer in polled.
        fds.push_back({wake[0], POLLIN, 0});
        if (listener >= 0 && accepting) fds.push_back({listener, POLLIN, 0});
        Clock::time_point next = now + std::chrono::seconds(1);
        if (!accepting) next = std::min(next, accept_again);
        for (const auto& owned : connections) {
            HttpConnection* c = owned.get();
            if (c->state == State::kBusy) continue;
            fds.push_back({c->fd, c->wanted, 0});
            polled.push_back(c);
            // The nearest deadline bounds the wait, as no event would announce that it has passed.
            next = std::min(next, Deadline(c));
        }
        // The conversion cuts off fractions, so 1 ms is added: with 0.4 ms left the time-out is 1
        // rather than 0, and poll does not spin until the deadline.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        const int ready =
            poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
        // An error other than a signal could repeat at once; the pause keeps the thread from using
        // a whole processor.
        if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = Clock::now();
        if (ready <= 0) {
            if (!accepting && now >= accept_again) accepting = true;
            return false;
        }
        std::size_t k = 0;
        if (fds[k++].revents != 0) {
            char drain[64];
            // Many wake-ups become one round. Whoever writes a byte has first set the flag or
            // queued the connection, so the next Turn finds what each drained byte stood for.
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
        }
        // Must be the same condition as when the entries were added, or k would be off by one for
        // all connections after it.
        if (listener >= 0 && accepting) {
            if (fds[k++].revents != 0) {
                bool accepted = false;
                try {
                    accepted = Accept(now);
                } catch (...) {
                    // Out of memory for one more connection: the rest wait a moment.
                }
                if (!accepted) {
                    accepting = false;
                    // A new connection also needs a descriptor to be free; the pause gives the
                    // open ones time to end.
                    accept_again = now + std::chrono::milliseconds(100);
                }
            }
        } else if (!accepting && now >= accept_again) {
            accepting = true;
        }
        for (std::size_t i = 0; i < polled.size(); ++i, ++k) {
            // Error and hang-up bits count as well: OnReady then learns from its read what
            // happened.
            if (fds[k].revents == 0) continue;
            HttpConnection* c = polled[i];
            try {
                OnReady(c, now);
            } catch (...) {
                // Out of memory reading this one: it alone is dropped.
                c->state = State::kDraining;
                c->drain_until = now;
            }
        }
    }
    return false;
}

// ---- answering ----------------------------------------------------------------------------------

void HttpResponse::SetHeader(std::string name, std::string value) {
    headers_.emplace_back(std::move(name), std::move(value));
}

// The framing lines come from the caller, as Send knows the length and Begin does not.
// close_after_ must have its final value by now, because the client learns of the close from this
// text.
std::string HttpResponse::Head(std::string_view content_type, const std::string& framing) const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& [name, value] : headers_) head += name + ": " + value + "\r\n";
    if (!content_type.empty()) head.append("Content-Type: ").append(content_type).append("\r\n");
    head += framing;
    if (close_after_) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// For an answer that exists whole. The first call wins: after a Send or Begin, another one does
// nothing.
void HttpResponse::Send(std::string_view body, std::string_view content_type) {
    if (head_sent_) return;
    head_sent_ = ended_ = true;
    std::string text = Head(content_type, "Content-Length: " + std::to_string(body.size()) + "\r\n");
    HttpConnection& c = *connection_;
    // A body of up to 64 KiB is joined to the head and goes out in one write; a larger one is
    // written from the caller's memory, to spare the copy.
    if (body.size() <= kChunkBytes) {
        text.append(body);
        failed_ = !c.WriteAll(text.data(), text.size(), c.stall);
    } else {
        failed_ =
            !c.WriteAll(text.data(), text.size(), c.stall) || !c.WriteAll(body.data(), body.size(), c.stall);
    }
}

void HttpResponse::Begin(std::string_view content_type, std::string_view trailers) {
    if (head_sent_) return;
    head_sent_ = true;
    // An HTTP/1.0 client cannot take chunks: the body ends where the connection does.
    chunked_ = connection_->request.minor_version >= 1;
    // Set before Head is called below, so that the head also says that the connection will close.
    if (!chunked_) close_after_ = true;
    std::string framing;
    if (chunked_) {
        framing = "Transfer-Encoding: chunked\r\n";
        if (!trailers.empty()) framing.append("Trailer: ").append(trailers).append("\r\n");
    }
    buffer_ = Head(content_type, framing);
    // Nothing is sent yet: the head waits at the front of the buffer for the first Flush.
    // pending_head_ marks where it ends and the body begins.
    pending_head_ = buffer_.size();
    buffer_.reserve(pending_head_ + kChunkBytes + 32);
}

// True means accepted, perhaps only into the buffer. False means that nothing more will reach the
// client, so the producer can stop.
bool HttpResponse::Write(std::string_view bytes) {
    if (!head_sent_ || ended_ || failed_) return false;
    // A large piece goes out as its own chunk, straight from the caller's buffer.
    if (buffer_.size() == pending_head_ && bytes.size() >= kChunkBytes / 2) return Flush(bytes, false);
    // Pieces gather until they reach 64 KiB. After 10 buffered bytes a piece of 40 KiB is appended
    // too: sent directly it would overtake them.
    buffer_.append(bytes);
    if (buffer_.size() - pending_head_ >= kChunkBytes) return Flush({}, false);
    return true;
}

bool HttpResponse::Flush(std::string_view data, bool last) {
    if (failed_) return false;
    // The head (first time only), the buffered bytes or data as one chunk, and the last chunk.
    const std::string_view head(buffer_.data(), pending_head_);
    // Data from a caller is sent instead of the buffered body, so it may be passed only when the
    // buffer holds no more than the head, which Write checks.
    if (data.empty()) data = std::string_view(buffer_).substr(pending_head_);
    HttpConnection& c = *connection_;
    if (!chunked_) {
        failed_ = !c.WriteParts({head, data}, c.stall);
    } else {
        char line[24] = {};
        // Forty KiB give the size line "a000". When there is no data the line is left out, because
        // a chunk of size 0 would end the body.
        const int n = data.empty() ? 0 : std::snprintf(line, sizeof line, "%zx\r\n", data.size());
        failed_ = !c.WriteParts({head, std::string_view(line, static_cast<std::size_t>(n)), data,
                                 data.empty() ? std::string_view() : std::string_view("\r\n"),
                                 last ? std::string_view(last_chunk_) : std::string_view()},
                                c.stall);
    }
    // Only after the write: head and possibly data are views into this buffer. With pending_head_
    // at 0 the head is not sent twice.
    buffer_.clear();
    pending_head_ = 0;
    return !failed_;
}

void HttpResponse::End(const std::vector<std::pair<std::string, std::string>>& trailers) {
    if (!head_sent_ || ended_) return;
    ended_ = true;
    // For a short answer, head, only chunk and this ending leave in one write: the body "hello"
    // becomes 5, hello, 0 and a blank line. Flush leaves the ending out for HTTP/1.0, so trailers
    // do not reach such a client.
    last_chunk_ = "0\r\n";
    for (const auto& [name, value] : trailers) last_chunk_ += name + ": " + value + "\r\n";
    last_chunk_ += "\r\n";
    (void)Flush({}, true);
}

void HttpServer::Impl::Answer(HttpConnection* c) {
    const HttpRequest& request = c->request;
    HttpResponse res(c);
    ++c->requests;
    // Counted from when a worker takes the request; time spent in the queue is not charged to the
    // answer.
    c->write_until = Clock::now() + limits.answer_deadline;
    const std::string* connection = request.Find("Connection");
    // Decided before the handler runs, since the head must announce it. With a maximum of 100
    // requests, the 100th answer carries the close.
    res.close_after_ = stopping || request.minor_version == 0 ||
                       (connection != nullptr && ListsToken(*connection, "close")) ||
                       c->requests >= limits.max_requests_per_connection;
    try {
        const Route* found = nullptr;
        std::string allowed;
        for (const Route& route : routes) {
            if (route.path != request.path) continue;
            // If the same method and path were added twice, the later route is used. Methods found
            // at this path are gathered along the way, giving an Allow value such as "GET, POST".
            if (route.method == request.method) found = &route;
            allowed += (allowed.empty() ? "" : ", ") + route.method;
        }
        if (found != nullptr) {
            found->handler(request, res);
        } else if (!allowed.empty()) {
            res.status = 405;
            res.SetHeader("Allow", allowed);
            res.Send(request.method + " is not served at " + request.path + "\n", "text/plain");
        } else {
            res.status = 404;
            res.Send("nothing is served at " + request.path + "\n", "text/plain");
        }
        // The handler returned without calling Send or Begin; the client would otherwise wait for
        // an answer that never comes.
        if (!res.head_sent_) {
            res.status = 500;
            res.Send("the request was not answered\n", "text/plain");
        }
        // Completes an answer the handler began but did not end; after Send or an earlier End it
        // does nothing.
        res.End();
    } catch (...) {
        // Out of memory, or any other failure of one answer: it alone ends (with a 500 when nothing
        // of it went out yet), and its connection with it.
        try {
            if (!res.head_sent_) {
                res.status = 500;
                // The handler's headers belong to the answer that failed. The buffer is released
                // first, so that the short message has a better chance of finding memory.
                res.headers_.clear();
                res.close_after_ = true;
                res.buffer_.clear();
                res.buffer_.shrink_to_fit();
                res.Send("the server failed to answer this request\n", "text/plain");
            }
        } catch (...) {
        }
        // Prevents reuse of the connection: part of an answer may have gone out, and a following
        // answer would be taken for its continuation.
        res.failed_ = true;
    }
    c->keep = !res.close_after_ && !res.failed_;
}

void HttpServer::Impl::Work() {
    for (;;) {
        HttpConnection* c = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Queued requests are still answered after workers_done is set; a worker leaves only
            // when the queue is empty.
            work_ready.wait(lock, [this] { return !work.empty() || workers_done; });
            if (work.empty()) return;
            c = work.front();
            work.pop_front();
        }
        Answer(c);
        for (;;) {
            try {
                // Repeated until it succeeds. A connection never given back would stay kBusy, and
                // on stopping Turn would wait for it without end.
                std::lock_guard<std::mutex> lock(mutex);
                returned.push_back(c);
                break;
            } catch (...) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of memory: again
            }
        }
        Wake();
    }
}

// ---- the server ---------------------------------------------------------------------------------

HttpServer::HttpServer(HttpLimits limits) : impl_(std::make_unique<Impl>(limits)) {
    // A constructor has no error to return; a failure is kept as -1 and reported by Bind, without
    // which Run does nothing.
    if (pipe2(impl_->wake, O_NONBLOCK | O_CLOEXEC) != 0) impl_->wake[0] = impl_->wake[1] = -1;
}

HttpServer::~HttpServer() = default;

void HttpServer::Route(std::string method, std::string path, HttpHandler handler) {
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

namespace {

std::string OpenSslReason() {
    // Takes the oldest queued error, the one nearest the cause, and empties the rest so that they
    // are not mistaken for a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

bool HttpServer::UseTls(const std::string& cert_file, const std::string& key_file, std::string* error) {
    // Older errors are removed first, so that the reason given on failure belongs to one of the
    // calls below. They run in order and stop at the first that fails; the last checks that key
    // and certificate belong together.
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const bool ok = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                    SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) == 1 &&
                    SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
                    SSL_CTX_check_private_key(ctx) == 1;
    if (!ok) {
        *error =
            "cannot use the TLS certificate " + cert_file + " with key " + key_file + ": " + OpenSslReason();
        if (ctx != nullptr) SSL_CTX_free(ctx);
        return false;
    }
    // Lets an unfinished SSL_write be retried from another address; by default OpenSSL treats a
    // changed pointer as an error.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    impl_->ctx = ctx;
    return true;
}

bool HttpServer::Bind(const std::string& host, int port, std::string* error) {
    // An IPv6 host gets brackets, so that "::1" and 5988 read as "[::1]:5988" in messages.
    const std::string where =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (impl_->wake[0] < 0) {
        *error = std::string("cannot make the server's wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int gai = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (gai != 0) {
        *error = "cannot listen on " + where + ": " + gai_strerror(gai);
        return false;
    }
    int reason = 0;
    // A name may resolve to several addresses; the first that can be bound is used and the rest
    // are not tried. If none can, the message gives the last failure.
    for (addrinfo* a = found; a != nullptr && impl_->listener < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = errno;
            continue;
        }
        // Reuse of an address in TIME_WAIT only; never a second listener on the same port.
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1024) != 0) {
            reason = errno;
            close(fd);
            continue;
        }
        impl_->listener = fd;
    }
    freeaddrinfo(found);
    if (impl_->listener < 0) {
        *error = "cannot listen on " + where + ": " + std::strerror(reason);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // Asks the socket rather than trusting the argument, because with port 0 the system has picked
    // the number.
    getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&bound), &length);
    impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    // Each connection holds a descriptor: the bound stays below what the process may open.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        // The extra 64 leaves room for descriptors other than connections. With 2000 connections
        // 2064 are wanted: a soft limit of 1024 is raised to that if the hard limit allows.
        const rlim_t wanted = impl_->limits.max_connections + 64;
        if (files.rlim_cur < wanted && files.rlim_max != files.rlim_cur) {
            files.rlim_cur = std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
            // Read back, because the limit now in force decides, whether or not raising it worked.
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur < wanted) {
            // With a limit stuck at 1024 this gives 960 connections. At 96 or fewer descriptors it
            // is 32, which also keeps the subtraction from wrapping.
            impl_->limits.max_connections = files.rlim_cur > 96 ? files.rlim_cur - 64 : 32;
        }
    }
    return true;
}

int HttpServer::Port() const {
    return impl_->port;
}

void HttpServer::Run() {
    // Without a successful Bind there is nothing to serve. Turn also resets the listener when it
    // stops, so a second Run returns here.
    if (impl_->listener < 0) return;
    std::vector<std::thread> workers;
    for (int i = 0; i < std::max(1, impl_->limits.workers); ++i) {
        try {
            workers.emplace_back([this] { impl_->Work(); });
        } catch (const std::exception&) {
            if (workers.empty()) throw;  // not even one: the caller says why
            break;                       // fewer workers than asked for, but serving
        }
    }
    // The calling thread becomes the reader. Loop sets workers_done before it returns, so the
    // joins below come to an end.
    impl_->Loop();
    for (std::thread& t : workers) t.join();
}

void HttpServer::Stop() {
    // The flag is set before the wake-up, so that a reader woken by it sees the flag. Called
    // before Run, the byte waits in the pipe and the first Turn already finds the flag.
    impl_->stopping = true;
    impl_->Wake();
}

}  // namespace zr::cimxml
