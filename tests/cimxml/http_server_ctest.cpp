// The HTTP server under clients that misbehave, in process on a loopback port with short limits:
// every limit refuses with its status and closes, nothing after a refusal is read as a request,
// slow clients hold no worker, and an answer streamed in chunks ends the way the client can tell.
#include "host/cimxml/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "host/cimxml/cim_xml_writer.h"
#include "host/cimxml/cimxml_server.h"
#include "host/cimxml/users_file.h"
#include "tests/support/temp_root.h"

namespace zr::cimxml {
namespace {

using namespace std::chrono_literals;

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    return -1;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Everything the server writes until it closes (or for at most the time given).
std::string ReadToClose(int fd, std::chrono::milliseconds most = 5000ms) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + most;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

int StatusOf(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12) return -1;
    return std::stoi(response.substr(9, 3));
}

// The HTTP server on a free loopback port with short limits, serving POST /echo (the body back)
// and whatever the test adds; counts the requests its handlers saw.
class HttpServerTest : public ::testing::Test {
  protected:
    void Start(HttpLimits limits = Limits()) {
        server_ = std::make_unique<HttpServer>(limits);
        server_->Route("POST", "/echo", [this](const HttpRequest& req, HttpResponse& res) {
            ++handled_;
            res.Send(req.body, "text/plain");
        });
        server_->Route("GET", "/throws", [this](const HttpRequest&, HttpResponse&) {
            ++handled_;
            throw std::bad_alloc();
        });
        for (auto& [method, path, handler] : extra_) server_->Route(method, path, handler);
        std::string error;
        ASSERT_TRUE(server_->Bind("127.0.0.1", 0, &error)) << error;
        port_ = server_->Port();
        thread_ = std::thread([this] { server_->Run(); });
    }
    static HttpLimits Limits() {
        HttpLimits limits;
        limits.max_body_bytes = 1000;
        limits.max_request_line = 200;
        limits.max_header_line = 300;
        limits.max_header_count = 10;
        limits.max_header_bytes = 1500;
        limits.request_deadline = 1500ms;
        limits.idle = 1000ms;
        limits.workers = 2;
        return limits;
    }
    void TearDown() override {
        if (server_) {
            server_->Stop();
            thread_.join();
        }
    }
    // Sends the bytes on a new connection and reads until the server closes it.
    std::string Exchange(std::string_view bytes) const {
        const int fd = Connect(port_);
        EXPECT_GE(fd, 0);
        SendAll(fd, bytes);
        std::string answer = ReadToClose(fd);
        close(fd);
        return answer;
    }

    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> handled_{0};
    std::vector<std::tuple<std::string, std::string, HttpHandler>> extra_;
};

std::string Echo(const std::string& body, const std::string& extra_headers = "") {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
}

TEST_F(HttpServerTest, EveryLimitRefusesWithItsStatusClosesAndReadsNothingAfter) {
    Start();
    // Each request is followed by a well-formed one that must never be answered: after a
    // refusal nothing on the connection is read as a request.
    const std::string smuggled = Echo("smuggled");
    const std::string chunk = "100\r\n" + std::string(256, 'x') + "\r\n";
    std::string headers_many;
    for (int i = 0; i < 11; ++i) headers_many += "X-" + std::to_string(i) + ": y\r\n";
    std::string headers_big;
    for (int i = 0; i < 6; ++i)
        headers_big += "X-" + std::to_string(i) + ": " + std::string(250, 'y') + "\r\n";
    const struct {
        const char* label;
        std::string request;
        int status;
    } cases[] = {
        {"declared length over the limit", "POST /echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + smuggled,
         413},
        {"chunks adding up over the limit",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk + chunk + chunk + chunk +
             "0\r\n\r\n" + smuggled,
         413},
        {"one chunk over the limit",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffff\r\n" + smuggled, 413},
        {"a chunk size that is no number",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + smuggled, 400},
        {"gzip body",
         "POST /echo HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 5\r\n\r\nabcde" + smuggled, 415},
        {"deflate body, chunked",
         "POST /echo HTTP/1.1\r\nContent-Encoding: deflate\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n" +
             smuggled,
         415},
        {"other transfer coding",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + smuggled, 501},
        {"length and chunks together",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
         400},
        {"two lengths",
         "POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd" + smuggled, 400},
        {"long header line", "POST /echo HTTP/1.1\r\nX: " + std::string(400, 'a') + "\r\n\r\n" + smuggled,
         431},
        {"header line without its end", "POST /echo HTTP/1.1\r\nX: " + std::string(400, 'a'), 431},
        {"too many header lines", "POST /echo HTTP/1.1\r\n" + headers_many + "\r\n" + smuggled, 431},
        {"headers too large together", "POST /echo HTTP/1.1\r\n" + headers_big + "\r\n" + smuggled, 431},
        {"chunked trailers too many",
         "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + headers_many + "\r\n" + smuggled,
         431},
        {"long request line", "POST /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n" + smuggled, 414},
        {"folded header", "POST /echo HTTP/1.1\r\nX: a\r\n b\r\n\r\n" + smuggled, 400},
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15) + smuggled, 400},
        {"other version", "POST /echo HTTP/2.0\r\n\r\n" + smuggled, 505},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string answer = Exchange(c.request);
        EXPECT_EQ(StatusOf(answer), c.status) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("smuggled"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "one answer only: " << answer;
    }
    EXPECT_EQ(handled_, 0);
    // A body at the limit, chunked or not, is served.
    EXPECT_NE(Exchange(Echo(std::string(1000, 'b'), "Connection: close\r\n")).find(std::string(1000, 'b')),
              std::string::npos);
    const std::string chunked = Exchange(
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: "
        "close\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\n"
        "X-Trailer: t\r\n\r\n");
    EXPECT_EQ(StatusOf(chunked), 200) << chunked;
    EXPECT_NE(chunked.find("\r\n\r\nabcde"), std::string::npos) << chunked;
}

TEST_F(HttpServerTest, ARefusedBodyIsNotBufferedAndTheClientSeesTheRefusal) {
    Start();
    // The server refuses as soon as the head says too much, while the client is still sending.
    const int fd = Connect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n"));
    std::string answer = ReadToClose(fd, 1000ms);
    EXPECT_EQ(StatusOf(answer), 413) << answer;
    close(fd);
    // Chunks: refused once the decoded size passes the limit, the rest dropped unread.
    const int chunked = Connect(port_);
    ASSERT_GE(chunked, 0);
    ASSERT_TRUE(SendAll(chunked, "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        if (!SendAll(chunked, "200\r\n" + std::string(512, 'z') + "\r\n")) break;
        pollfd p{chunked, POLLIN, 0};
        refused = poll(&p, 1, 0) > 0;
    }
    answer = ReadToClose(chunked, 3000ms);
    EXPECT_EQ(StatusOf(answer), 413) << answer;
    close(chunked);
    EXPECT_EQ(handled_, 0);
}

TEST_F(HttpServerTest, KeepAlivePipeliningAndContinue) {
    Start();
    // Two requests in one send: two answers in order.
    const std::string answer = Exchange(Echo("one") + Echo("two", "Connection: close\r\n"));
    const std::size_t first = answer.find("\r\n\r\none");
    const std::size_t second = answer.find("\r\n\r\ntwo");
    ASSERT_NE(first, std::string::npos) << answer;
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_LT(first, second);
    // Expect: 100-continue gets the interim answer before the body is sent.
    const int fd = Connect(port_);
    ASSERT_TRUE(SendAll(
        fd, "POST /echo HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"));
    char buffer[64] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              "HTTP/1.1 100 Continue\r\n\r\n");
    SendAll(fd, "body");
    EXPECT_NE(ReadToClose(fd).find("200 OK"), std::string::npos);
    close(fd);
    // Unknown paths and methods.
    EXPECT_EQ(StatusOf(Exchange("GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n")), 404);
    const std::string wrong_method = Exchange("GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(wrong_method), 405);
    EXPECT_NE(wrong_method.find("Allow: POST"), std::string::npos);
}

TEST_F(HttpServerTest, TheDeadlineRunsFromAcceptAndSlowClientsHoldNoWorker) {
    Start();
    // Many clients trickle one header byte now and then; with two workers, were a worker held per
    // connection, the rest would wait their turn and each get its own deadline afterwards.
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        const int fd = Connect(port_);
        ASSERT_GE(fd, 0);
        SendAll(fd, "POST /echo HTTP/1.1\r\nX-Slow: ");
        slow.push_back(fd);
    }
    const auto accepted = std::chrono::steady_clock::now();
    // A well-behaved client is answered while all of them are still connected.
    const std::string answer = Exchange(Echo("prompt", "Connection: close\r\n"));
    EXPECT_NE(answer.find("prompt"), std::string::npos) << answer;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a slow client was cut off before the deadline";
    }
    // Every one of them is cut off at the same deadline from its accept (1.5 s), not one after
    // another: all within the time of a few deadlines, however many there are.
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(300ms);
        for (int fd : slow) (void)!send(fd, "a", 1, MSG_NOSIGNAL);
    }
    int closed = 0;
    for (int fd : slow) {
        const std::string refusal = ReadToClose(fd, 4000ms);
        closed += StatusOf(refusal) == 408;
        close(fd);
    }
    EXPECT_EQ(closed, 40);
    EXPECT_LT(std::chrono::steady_clock::now() - accepted, 3 * Limits().request_deadline + 1s);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheBoundAreRefusedAtOnce) {
    HttpLimits limits = Limits();
    limits.max_connections = 8;
    Start(limits);
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) held.push_back(Connect(port_));
    std::this_thread::sleep_for(200ms);  // all accepted
    const std::string refused = Exchange(Echo("late"));
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    for (int fd : held) close(fd);
    // Once they are gone, connections are served again.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(Exchange(Echo("again", "Connection: close\r\n")).find("again"), std::string::npos);
}

TEST_F(HttpServerTest, AClientThatStopsReadingHoldsTheOnlyWorkerOnlyUntilTheStall) {
    extra_.emplace_back("GET", "/large", [](const HttpRequest&, HttpResponse& res) {
        res.Begin("text/plain");
        const std::string piece(1 << 20, 'x');
        for (int i = 0; i < 256 && res.Write(piece); ++i) {
        }
        res.End();
    });
    HttpLimits limits = Limits();
    limits.workers = 1;
    limits.write_stall = 300ms;
    Start(limits);
    const int reader = Connect(port_);
    ASSERT_TRUE(SendAll(reader, "GET /large HTTP/1.1\r\n\r\n"));
    std::this_thread::sleep_for(100ms);  // the worker is writing to a client that does not read
    EXPECT_NE(Exchange(Echo("after", "Connection: close\r\n")).find("after"), std::string::npos);
    close(reader);
}

TEST_F(HttpServerTest, AFailingHandlerAnswers500AndTheServerGoesOn) {
    Start();
    const std::string answer = Exchange("GET /throws HTTP/1.1\r\n\r\n" + Echo("after"));
    EXPECT_EQ(StatusOf(answer), 500) << answer;
    EXPECT_EQ(answer.find("after"), std::string::npos) << "the connection ends with the failed answer";
    EXPECT_NE(Exchange(Echo("next", "Connection: close\r\n")).find("next"), std::string::npos);
}

TEST_F(HttpServerTest, ASecondServerCannotBindTheSamePort) {
    Start();
    HttpServer second(Limits());
    std::string error;
    EXPECT_FALSE(second.Bind("127.0.0.1", port_, &error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port_)), std::string::npos) << error;
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST(CimXmlServerRoutes, AnotherRouteIsServedBesideCimomWithItsOwnAccessRule) {
    zr::test::TempRoot root;
    ServerOptions options;
    options.listen = "127.0.0.1:0";
    options.threads = 2;
    options.users_file = UsersFilePath(root.Path());
    std::string error;
    ASSERT_TRUE(AddUser(options.users_file, "u", "secret", &error)) << error;
    CimXmlServer server(options);
    ASSERT_TRUE(server.Start(&error)) << error;
    // What a metrics page would do: no login, loopback peers only.
    server.Route("GET", "/extra", [](const HttpRequest& req, HttpResponse& res) {
        if (!IsLoopbackHost(req.peer)) {
            res.status = 403;
            res.Send("loopback only\n", "text/plain");
            return;
        }
        res.Send("extra " + req.peer + "\n", "text/plain");
    });
    std::thread runner([&server] { server.Run(); });
    auto exchange = [&](const std::string& request) {
        const int fd = Connect(server.Port());
        SendAll(fd, request);
        std::string answer = ReadToClose(fd);
        close(fd);
        return answer;
    };
    const std::string extra = exchange("GET /extra HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(extra), 200) << extra;
    EXPECT_NE(extra.find("extra 127.0.0.1"), std::string::npos) << extra;
    EXPECT_EQ(StatusOf(exchange("POST /cimom HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n")),
              401);
    server.Stop();
    runner.join();
}

// ---- streamed CIM-XML answers ---------------------------------------------------------------

// count INSTANCENAME elements, then success or failure; through the streaming answer.
void WriteNames(XmlOut& out, int count) {
    if (count == 0) {
        BeginResponse(out, "1", L"EnumerateInstanceNames");
        return;
    }
    out.Open("IRETURNVALUE");
    for (int i = 0; i < count; ++i) {
        out.Open("INSTANCENAME");
        out.Attr("CLASSNAME", "ZR_Processor");
        out.Open("KEYBINDING");
        out.Attr("NAME", "DeviceID");
        out.Open("KEYVALUE");
        out.Attr("VALUETYPE", "string");
        out.Text(std::string_view("Proc " + std::to_string(i)));
        out.Close();
        out.Close();
        out.Close();
    }
}

// The body of a chunked answer and its trailer lines.
bool Dechunk(const std::string& answer, std::string* body, std::string* trailers) {
    std::size_t at = answer.find("\r\n\r\n");
    if (at == std::string::npos) return false;
    at += 4;
    for (;;) {
        const std::size_t line_end = answer.find("\r\n", at);
        if (line_end == std::string::npos) return false;
        const std::size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2;
        if (size == 0) break;
        body->append(answer, at, size);
        at += size + 2;
    }
    *trailers = answer.substr(at);
    return true;
}

TEST_F(HttpServerTest, LargeAnswersStreamAndAFailureHalfWayIsNoSuccess) {
    extra_.emplace_back("POST", "/cimom", [](const HttpRequest& req, HttpResponse& res) {
        // A client that sends no X-Count (wbemcli) gets a large answer that fails half-way.
        const int count = req.Has("X-Count") ? std::stoi(req.Header("X-Count")) : 5000;
        const bool fail = req.Has("X-Fail") || !req.Has("X-Count");
        SendCimAnswer(res, [&](XmlOut& out) -> std::optional<CimError> {
            // As the operations do: an error before anything went out replaces the content.
            WriteNames(out, 0);
            const XmlOut::Mark content = out.Here();
            WriteNames(out, count);
            const CimError error{CIM_ERR_FAILED, "the enumeration\r\nfailed"};
            if (fail && !out.Rewind(content)) return error;
            if (fail) WriteError(out, error);
            out.CloseAll();
            return std::nullopt;
        });
    });
    Start();
    auto ask = [&](int count, bool fail) {
        return Exchange("POST /cimom HTTP/1.1\r\nConnection: close\r\nX-Count: " + std::to_string(count) +
                        "\r\n" + (fail ? "X-Fail: 1\r\n" : "") + "\r\n");
    };
    // Small: whole, with its length.
    const std::string small = ask(3, false);
    EXPECT_NE(small.find("Content-Length: "), std::string::npos) << small;
    EXPECT_NE(small.find("</CIM>"), std::string::npos) << small;
    // Large: chunks, ending with the status trailer.
    const std::string large = ask(5000, false);
    ASSERT_NE(large.find("Transfer-Encoding: chunked\r\n"), std::string::npos) << large.substr(0, 400);
    EXPECT_NE(large.find("Trailer: CIMStatusCode, CIMStatusCodeDescription\r\n"), std::string::npos);
    std::string body;
    std::string trailers;
    ASSERT_TRUE(Dechunk(large, &body, &trailers));
    EXPECT_EQ(trailers, "CIMStatusCode: 0\r\n\r\n");
    EXPECT_NE(body.find("Proc 4999</KEYVALUE></KEYBINDING></INSTANCENAME></IRETURNVALUE></IMETHODRESPONSE>"
                        "</SIMPLERSP></MESSAGE></CIM>"),
              std::string::npos);
    // A failure before anything went out is an ERROR alone; after, the message stays unfinished,
    // ends with the ERROR, and the trailer names the error.
    const std::string early = ask(3, true);
    EXPECT_NE(early.find("<IMETHODRESPONSE NAME=\"EnumerateInstanceNames\"><ERROR CODE=\"1\""),
              std::string::npos)
        << early;
    EXPECT_EQ(early.find("INSTANCENAME"), std::string::npos) << early;
    const std::string late = ask(5000, true);
    body.clear();
    ASSERT_TRUE(Dechunk(late, &body, &trailers));
    EXPECT_EQ(trailers, "CIMStatusCode: 1\r\nCIMStatusCodeDescription: the enumeration  failed\r\n\r\n");
    EXPECT_EQ(body.find("</CIM>"), std::string::npos);
    const std::string tail = body.substr(body.size() - 200);
    EXPECT_NE(tail.find("<ERROR CODE=\"1\" DESCRIPTION=\"the enumeration&#13;&#10;failed\"></ERROR>"),
              std::string::npos)
        << tail;

    if (system("command -v wbemcli >/dev/null 2>&1") != 0) GTEST_SKIP() << "wbemcli is not installed";
    const std::string command =
        "wbemcli ein 'http://u:p@127.0.0.1:" + std::to_string(port_) + "/root/zrx:ZR_Processor' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
    EXPECT_NE(pclose(pipe), 0) << "wbemcli took an answer that failed half-way for a success";
    EXPECT_NE(said.find("CIM_ERR_FAILED"), std::string::npos) << said.substr(0, 500);
}

}  // namespace
}  // namespace zr::cimxml
