// GET /metrics of `zrwmi serve` scraped by a real Prometheus on loopback: the values its query API
// gives back agree with `zrwmi enum` of the same table, a package that the management log marks as
// failing shows as degraded, promtool accepts a scrape, and the access rule holds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace zr::metrics {
namespace {

using zr::host::test::RunZrwmi;
using zr::host::test::SlurpFile;

constexpr char kUser[] = "scraper";
// Goes to --add-user on standard input with a newline and into Prometheus's password file without
// one.
constexpr char kPassword[] = "s3cret-for-tests";

// The shell looks the name up, so a program found on PATH gives exit status 0. The name is put
// into the command unquoted; pass plain program names.
bool Have(const char* program) {
    return system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Skips where a person runs the tests without the peer; CI has it installed by bootstrap, so there
// a missing peer fails.
#define REQUIRE_PROGRAM(program)                                                             \
    do {                                                                                     \
        if (!Have(program)) {                                                                \
            if (std::getenv("CI") != nullptr) FAIL() << program << " is missing on CI";      \
            GTEST_SKIP() << program << " is not installed (tools/bootstrap.sh installs it)"; \
        }                                                                                    \
    } while (false)

// A child process with its output in files; killed (SIGTERM, then SIGKILL) when it goes.
class Child {
  public:
    // Takes argv by value because execvp wants writable, null-terminated strings that live until
    // the exec. The constructor returns right after the fork and reports no start failure: a
    // failed exec ends the child with 127, which the parent sees when it waits for it. A failed
    // fork leaves pid_ at -1, and Stop then has nothing to signal.
    Child(std::vector<std::string> argv, const std::string& out, const std::string& err) {
        pid_ = fork();
        if (pid_ == 0) {
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // _exit and not exit: the forked copy must not run the test program's exit handlers or
            // flush its buffered output a second time.
            _exit(127);
        }
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The exit status after SIGTERM, -1 when it had to be killed.
    int Stop() {
        // Makes a second call harmless, such as the destructor after an explicit Stop: the child
        // is already reaped, its pid may belong to another process by now, and the stored status
        // is returned.
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        // 200 polls 50 ms apart give the child about ten seconds to end by itself.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A child that dies from the signal without handling it also counts as -1; 0 means
                // that it caught SIGTERM and exited normally.
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait may block; it reaps the child so that no zombie
        // stays behind.
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Lets the kernel choose: the zeroed address has port 0, bind replaces that with an unused port,
// and getsockname reads it back. The socket is closed before the return, so that the program given
// the number can bind it.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A log entry of the management log that marks the package in (slot, socket) as failing.
std::string FailingPackageMof(int slot, int socket) {
    std::string bytes;
    // Writes 40 comma-separated numbers, all 0 but for four positions. For slot 2, socket 0,
    // position 8 is 5, position 10 is 1, position 28 is 0 and position 29 is 2.
    for (int i = 0; i < 40; ++i) {
        int v = 0;
        if (i == 8) v = 5;   // processor package event
        if (i == 10) v = 1;  // failing
        if (i == 28) v = socket;
        if (i == 29) v = slot;
        bytes += (i ? "," : "") + std::to_string(v);
    }
    // Escaped twice, once for C++ and once for MOF: the file contains \\\\.\\root\\ZRX, which MOF
    // reads as \\.\root\ZRX.
    return "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ZRX\")\n"
           "instance of ZR_CommonLogEntry { RecordNumber = 1; Severity = 5; RawData = {" +
           bytes + "}; };\n";
}

// Gives each test its own root with one user in it. A test calls StartServe when it is ready, then
// reads the same data in two ways: over HTTP with Scrape or Prometheus, and with Enum through a
// separate zrwmi process on the same root and SMBIOS file.
class MetricsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        smbios_ = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
        // A failed assertion here keeps the test body from running, so tests can rely on the user
        // being there.
        const auto added = RunZrwmi(root_, {"serve", "--add-user", kUser}, std::string(kPassword) + "\n");
        ASSERT_EQ(added.exit_code, 0) << added.err;
    }

    // Starts serve with the extra arguments and reads its port from the first line it writes.
    void StartServe(const std::vector<std::string>& extra) {
        // The options before "serve" are the ones Enum also uses to pick the root and the table;
        // extra lands behind the command and so holds options of serve itself.
        std::vector<std::string> argv = {zr::test::BuildBinPath("zrwmi"),
                                         "--root",
                                         root_.Path(),
                                         "--smbios",
                                         smbios_,
                                         "serve",
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--threads",
                                         "4"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // A new file name per start: polling a reused file could find the port line of the
        // previous server before the new child truncates it.
        const std::string out = root_.Path() + "/io/serve_out" + std::to_string(++starts_);
        // The new child is started before the assignment destroys the old one, so a test that
        // restarts the server should call Stop first.
        serve_ = std::make_unique<Child>(argv, out, root_.Path() + "/io/serve_err");
        // Polls for about ten seconds. The loop is entered only while port_ is 0, so it must be
        // reset before a second start.
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            const std::string text = SlurpFile(out);
            // The port stands between the last colon before "/cimom" and that text: ":40123/cimom"
            // gives 40123. Waiting for "/cimom" also keeps a half-written number from being
            // parsed.
            const std::size_t end = text.find("/cimom");
            const std::size_t colon = text.rfind(':', end);
            if (end != std::string::npos && colon != std::string::npos)
                port_ = std::stoi(text.substr(colon + 1, end - colon - 1));
            if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An assertion leaves just this function, which is why callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_GT(port_, 0) << SlurpFile(root_.Path() + "/io/serve_err");
    }

    // The result is false when no response arrived at all, so tests assert it before they read the
    // status. With an empty accept the header is left to the HTTP library.
    httplib::Result Scrape(bool credentials, const std::string& accept = "") const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        if (credentials) client.set_basic_auth(kUser, kPassword);
        httplib::Headers headers;
        if (!accept.empty()) headers.emplace("Accept", accept);
        return client.Get("/metrics", headers);
    }

    std::vector<std::map<std::string, std::string>> Enum(const std::string& class_name) const {
        const auto r = RunZrwmi(root_, {"--smbios", smbios_, "enum", class_name, "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // One object per line: "Name":value pairs, enough for the scalar properties compared here.
        std::vector<std::map<std::string, std::string>> objects;
        // The order of the alternatives matters: quoted string, then list, then bare value. A bare
        // match tried first would cut [3,5] at its comma. Lists are kept as raw text, brackets
        // included.
        static const std::regex pair("\"([A-Za-z_]+)\":(\"(?:[^\"\\\\]|\\\\.)*\"|\\[[^\\]]*\\]|[^,}]+)");
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            // Skips lines that do not hold an object.
            if (line.find("{\"__CLASS\"") == std::string::npos) continue;
            std::map<std::string, std::string> object;
            for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
                std::string value = (*it)[2];
                // Takes off the outer quotes but leaves JSON escapes as they are. Query treats
                // label values the same way, so tags from both sides compare as raw text.
                if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
                object[(*it)[1]] = value;
            }
            objects.push_back(std::move(object));
        }
        return objects;
    }

    zr::test::TempRoot root_;
    std::string smbios_;
    // Declared after root_ and therefore destroyed before it: the server is stopped while its root
    // still exists.
    std::unique_ptr<Child> serve_;
    int port_ = 0;
    int starts_ = 0;
};

// Prometheus's instant query: label "tag" (or "" for none) -> value.
std::map<std::string, double> Query(int port, const std::string& expr, std::string* body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    std::map<std::string, double> values;
    auto result = client.Get("/api/v1/query", httplib::Params{{"query", expr}}, httplib::Headers{});
    // No answer and an error status both give an empty map and leave *body untouched. A caller can
    // thus poll while Prometheus is still starting.
    if (!result || result->status != 200) return values;
    *body = result->body;
    // Matches one element of the result vector; {"metric":{"tag":"A"},"value":[17,"1"]} becomes A
    // -> 1. The first number is the sample's time and is skipped.
    static const std::regex sample("\\{\"metric\":\\{([^}]*)\\},\"value\":\\[[^,]+,\"([^\"]*)\"\\]\\}");
    static const std::regex tag("\"tag\":\"((?:[^\"\\\\]|\\\\.)*)\"");
    for (std::sregex_iterator it(body->begin(), body->end(), sample), end; it != end; ++it) {
        const std::string labels = (*it)[1];
        std::smatch m;
        // Aggregates such as sum() come back without labels and land under the empty key, hence
        // the [""] at the callers. That lookup yields 0 when there is no sample. Series with the
        // same tag overwrite one another.
        const std::string name = std::regex_search(labels, m, tag) ? m[1].str() : "";
        values[name] = std::stod((*it)[2]);
    }
    return values;
}

TEST_F(MetricsTest, PrometheusScrapesWhatEnumSaysAndSeesTheFailingPackage) {
    REQUIRE_PROGRAM("prometheus");
    // The failing entry has to be in the log before the server starts, because the wait below ends
    // as soon as both packages appear, whatever their values.
    const std::string mof = root_.WriteFile("log.mof", FailingPackageMof(2, 0));
    const auto compiled = RunZrwmi(root_, {"mofcomp", mof});
    ASSERT_EQ(compiled.exit_code, 0) << compiled.err;
    ASSERT_NO_FATAL_FAILURE(StartServe({}));

    // Chosen up front because the test must know where to send its queries.
    const int prometheus_port = FreePort();
    const std::string password_file = root_.WriteFile("prometheus/password", kPassword);
    // The one-second interval keeps the wait for the first samples short. The credentials match
    // the user that SetUp added.
    const std::string config = root_.WriteFile(
        "prometheus/prometheus.yml",
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        "scrape_configs:\n  - job_name: zrwmi\n    static_configs:\n      - targets: [\"127.0.0.1:" +
            std::to_string(port_) + "\"]\n    basic_auth:\n      username: " + kUser +
            "\n      password_file: " + password_file + "\n");
    // A local object, so Prometheus is stopped before the fixture stops the server it scrapes.
    Child prometheus(
        {"prometheus", "--config.file=" + config, "--storage.tsdb.path=" + root_.Path() + "/tsdb",
         "--web.listen-address=127.0.0.1:" + std::to_string(prometheus_port)},
        root_.Path() + "/io/prometheus_out", root_.Path() + "/io/prometheus_err");

    std::string body;
    std::map<std::string, double> degraded;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Two series, one per package of the two-socket table, prove that Prometheus is up, has
    // scraped and has stored the samples. The deadline turns a setup that never gets there into a
    // failure with its error log.
    while (degraded.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        degraded = Query(prometheus_port, "zrwmi_processor_package_degraded", &body);
    }
    ASSERT_EQ(degraded.size(), 2u) << body << SlurpFile(root_.Path() + "/io/prometheus_err");
    // Prometheus writes "up" itself for each target; 1 means that its last scrape succeeded.
    EXPECT_EQ(Query(prometheus_port, "up{job=\"zrwmi\"}", &body)[""], 1) << body;

    const auto chips = Enum("ZR_ProcessorChip");
    ASSERT_EQ(chips.size(), 2u);
    const auto health = Query(prometheus_port, "zrwmi_processor_package_health_state", &body);
    const auto predicted = Query(prometheus_port, "zrwmi_processor_package_predicted_failure", &body);
    for (const auto& chip : chips) {
        const std::string& tag = chip.at("Tag");
        SCOPED_TRACE(tag);
        // The slot and socket written into the log entry above; the other package must stay
        // healthy.
        const bool failing = tag.find("Slot: 2 Socket: 0") != std::string::npos;
        // at() throws for a tag that Prometheus does not have, which fails the test, where []
        // would quietly compare with 0.
        EXPECT_EQ(health.at(tag), std::stod(chip.at("HealthState")));
        EXPECT_EQ(degraded.at(tag), failing ? 1 : 0);
        EXPECT_EQ(predicted.at(tag), failing ? 1 : 0);
        EXPECT_EQ(chip.at("OperationalStatus"), failing ? "[3,5]" : "[2]");
    }

    const auto processors = Enum("ZR_Processor");
    // The three totals are whole numbers small enough for a double to hold exactly, so comparing
    // with EXPECT_EQ is sound.
    double enabled_cores = 0;
    for (const auto& p : processors) enabled_cores += std::stod(p.at("NumberOfEnabledCores"));
    const double threads = static_cast<double>(Enum("ZR_HardwareThread").size());
    const double cores = static_cast<double>(Enum("ZR_ProcessorCore").size());
    EXPECT_EQ(Query(prometheus_port, "sum(zrwmi_processor_package_enabled_cores)", &body)[""], enabled_cores);
    EXPECT_EQ(Query(prometheus_port, "sum(zrwmi_processor_package_cores)", &body)[""], cores);
    EXPECT_EQ(Query(prometheus_port, "sum(zrwmi_processor_package_threads)", &body)[""], threads);
    // The metric is in hertz and the property is a million times smaller: 3000 would have to
    // appear as 3e9. Comparing the maximum with the first processor works as long as no other one
    // has a higher clock.
    EXPECT_EQ(Query(prometheus_port, "max(zrwmi_processor_package_max_clock_hertz)", &body)[""],
              std::stod(processors.at(0).at("MaxClockSpeed")) * 1e6);
    const auto collections = Enum("ZR_ProcessorCollection");
    ASSERT_EQ(collections.size(), 1u);
    const std::string group = collections[0].at("GroupOperationalStatus");  // "[3]"
    // substr(1) turns "[3]" into "3]", and stod stops at the bracket.
    EXPECT_EQ(Query(prometheus_port, "zrwmi_processor_collection_status", &body)[""],
              std::stod(group.substr(1)))
        << body;
    EXPECT_NE(group, "[2]") << "the failing package shows in the aggregate";
    // The counters grow with the scrapes and requests made so far, so only a lower bound can be
    // expected.
    EXPECT_GE(Query(prometheus_port, "zrwmi_inventory_rebuilds_total", &body)[""], 1) << body;
    EXPECT_GE(Query(prometheus_port,
                    "sum(zrwmi_provider_requests_total{class=\"ZR_ProcessorChip\","
                    "status=\"S_OK\"})",
                    &body)[""],
              1)
        << body;
}

// promtool reads the text format; the OpenMetrics body is checked by its content type, its last
// line and one counter family.
TEST_F(MetricsTest, ScrapesPassPromtoolInBothFormats) {
    REQUIRE_PROGRAM("promtool");
    ASSERT_NO_FATAL_FAILURE(StartServe({}));
    auto text = Scrape(true);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->status, 200) << text->body;
    EXPECT_EQ(text->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string file = root_.WriteFile("scrape.txt", text->body);
    // Feeds the scrape to promtool's standard input and gathers both of its output streams in one
    // file, which is printed if the check fails.
    const std::string check = "promtool check metrics < " + file + " > " + root_.Path() + "/io/lint 2>&1";
    EXPECT_EQ(system(check.c_str()), 0) << SlurpFile(root_.Path() + "/io/lint");

    auto open_metrics = Scrape(true, "application/openmetrics-text; version=1.0.0");
    ASSERT_TRUE(open_metrics);
    EXPECT_EQ(open_metrics->get_header_value("Content-Type"),
              "application/openmetrics-text; version=1.0.0; charset=utf-8");
    const std::string& om = open_metrics->body;
    ASSERT_GE(om.size(), 6u);
    EXPECT_EQ(om.substr(om.size() - 6), "# EOF\n");
    // In OpenMetrics the TYPE line names the family without _total.
    EXPECT_NE(om.find("# TYPE zrwmi_inventory_rebuilds counter\n"), std::string::npos);
}

TEST_F(MetricsTest, MetricsNeedCredentialsUnlessOpenOnLoopback) {
    ASSERT_NO_FATAL_FAILURE(StartServe({}));
    // A response must arrive: the server answers with 401 and does not just drop the connection.
    auto refused = Scrape(false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // The refusal must not carry metrics in its body either.
    EXPECT_EQ(refused->body.find("zrwmi_"), std::string::npos);
    // Waits until the first server is gone, and checks that SIGTERM leads to a normal exit with
    // status 0.
    EXPECT_EQ(serve_->Stop(), 0);
    // Without the reset StartServe would skip its polling and keep the port of the stopped server.
    port_ = 0;
    ASSERT_NO_FATAL_FAILURE(StartServe({"--metrics-open"}));
    auto open = Scrape(false);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 200);
    EXPECT_NE(open->body.find("zrwmi_processor_package_health_state{"), std::string::npos);
}

// Needs neither a server nor a root, so it does without the fixture. The environment must name the
// source tree in ZR_SOURCE_DIR.
TEST(MetricsRules, TheExampleAlertFiresForADegradedOrFailingPackage) {
    REQUIRE_PROGRAM("promtool");
    const char* source = std::getenv("ZR_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // Changes the folder first so that the bare file name is found. Only standard output is
    // dropped; what promtool writes to standard error still reaches the test log.
    const std::string command = std::string("cd ") + source +
                                "/tests/metrics && promtool test rules zrwmi-alerts.test.yml >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0) << "promtool test rules tests/metrics/zrwmi-alerts.test.yml";
}

}  // namespace
}  // namespace zr::metrics
