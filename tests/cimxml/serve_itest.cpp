// zrwmi serve end to end: a real CIM client (wbemcli) and raw HTTP requests against the endpoint
// on a loopback port, compared with zrwmi enum on the same root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/host/zrwmi_child.h"
#include "tests/support/temp_root.h"

namespace {

using zr::host::test::RunZrwmi;

constexpr char kUser[] = "tester";
constexpr char kPassword[] = "pa55 word";

struct Output {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program (found on PATH) to its end.
Output RunProgram(const zr::test::TempRoot& root, const std::vector<std::string>& argv_text) {
    const std::string out_path = root.Path() + "/io/prog_out";
    const std::string err_path = root.Path() + "/io/prog_err";
    root.WriteFile("io/prog_out", "");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::vector<char*> argv;
        std::vector<std::string> copy = argv_text;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Output r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zr::host::test::SlurpFile(out_path);
    r.err = zr::host::test::SlurpFile(err_path);
    return r;
}

bool HaveWbemcli() {
    return system("command -v wbemcli >/dev/null 2>&1") == 0;
}

// The flat JSON objects zrwmi enum --format json prints: property name -> value text as wbemcli
// prints it (strings quoted, arrays comma-separated, null empty).
using Flat = std::map<std::string, std::string>;

std::vector<Flat> ParseJsonObjects(const std::string& text) {
    std::vector<Flat> objects;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    };
    auto string_at = [&] {
        std::string s;
        ++i;  // opening quote
        while (i < text.size() && text[i] != '"') {
            if (text[i] == '\\') {
                ++i;
                s += text[i] == 'n' ? '\n' : text[i];
            } else {
                s += text[i];
            }
            ++i;
        }
        ++i;
        return s;
    };
    auto scalar_at = [&](bool quote_strings) {
        skip();
        if (text[i] == '"') {
            const std::string s = string_at();
            return quote_strings ? "\"" + s + "\"" : s;
        }
        std::string s;
        while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') s += text[i++];
        if (s == "true" || s == "false")
            return std::string(s == "true" ? "TRUE" : "FALSE");  // as CIM-XML writes them
        return s == "null" ? std::string() : s;
    };
    skip();
    ++i;  // [
    for (;;) {
        skip();
        if (i >= text.size() || text[i] == ']') break;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        Flat object;
        ++i;  // {
        for (;;) {
            skip();
            if (text[i] == '}') {
                ++i;
                break;
            }
            if (text[i] == ',') {
                ++i;
                continue;
            }
            const std::string name = string_at();
            skip();
            ++i;  // :
            skip();
            if (text[i] == '[') {
                ++i;
                std::string joined;
                for (;;) {
                    skip();
                    if (text[i] == ']') {
                        ++i;
                        break;
                    }
                    if (text[i] == ',') {
                        ++i;
                        continue;
                    }
                    if (!joined.empty()) joined += ',';
                    joined += scalar_at(true);
                }
                object[name] = joined;
            } else {
                object[name] = scalar_at(true);
            }
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

// "\\VM\root\ZRX:ZR_Processor.K=\"v\"" -> "ZR_Processor.K=\"v\""
std::string RelativePart(const std::string& path) {
    const std::size_t colon = path.find(":ZR_");
    return colon == std::string::npos ? path : path.substr(colon + 1);
}

class ServeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        smbios_ = std::string(ZR_EXAMPLES_DIR) + "/two-socket-server.raw";
        // The module traces its unload at log level 2 and above.
        const auto level = RunZrwmi(root_, {"reg", "add", "HKLM\\Software\\Zerant\\WBEM", "/v", "LogLevel",
                                            "/t", "REG_DWORD", "/d", "2", "/f"});
        ASSERT_EQ(level.exit_code, 0) << level.err;
        const auto added = RunZrwmi(root_, {"serve", "--add-user", kUser}, std::string(kPassword) + "\n");
        ASSERT_EQ(added.exit_code, 0) << added.err;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const std::string zrwmi = zr::test::BuildBinPath("zrwmi");
        const std::string root = root_.Path();
        const std::string err_path = root + "/io/serve_err";
        server_ = fork();
        if (server_ == 0) {
            dup2(out[1], 1);
            dup2(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            close(out[0]);
            std::vector<std::string> argv_text = {zrwmi,   "--root",   root,          "--smbios",  smbios_,
                                                  "serve", "--listen", "127.0.0.1:0", "--threads", "4"};
            const std::vector<std::string> extra = ExtraServeArgs();
            argv_text.insert(argv_text.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& a : argv_text) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        out_fd_ = out[0];
        scheme_ = line.rfind("serving CIM-XML on https://", 0) == 0 ? "https" : "http";
        const std::size_t colon = line.rfind(':');
        ASSERT_NE(colon, std::string::npos) << "serve wrote: " << line << zr::host::test::SlurpFile(err_path);
        port_ = std::stoi(line.substr(colon + 1));
        ASSERT_GT(port_, 0);
    }

    void TearDown() override {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            int status = 0;
            waitpid(server_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "serve ends cleanly on SIGTERM";
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    // A bare TCP connection to the endpoint, for clients that misbehave; -1 when it fails.
    int ConnectRaw() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        return -1;
    }
    // Arguments after the listen address and thread count.
    virtual std::vector<std::string> ExtraServeArgs() const { return {}; }

    std::string Url(const std::string& object, const std::string& password = kPassword) const {
        return scheme_ + "://" + std::string(kUser) + ":" + password + "@127.0.0.1:" + std::to_string(port_) +
               "/root/zrx:" + object;
    }
    Output Wbemcli(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"wbemcli"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(root_, argv);
    }
    std::vector<Flat> Enum(const std::string& class_name) const {
        const auto r = RunZrwmi(root_, {"--smbios", smbios_, "enum", class_name, "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return ParseJsonObjects(r.out);
    }
    std::vector<Flat> Query(const std::string& wql) const {
        const auto r = RunZrwmi(root_, {"--smbios", smbios_, "query", wql, "--format", "json"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return ParseJsonObjects(r.out);
    }
    // The relative paths of wbemcli's output lines ("127.0.0.1:PORT/root/zrx:PATH props" or
    // "HOST/root/ZRX:PATH").
    static std::set<std::string> WbemcliPaths(const std::string& out) {
        std::set<std::string> paths;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            std::string path = line.substr(line.find(':', line.find('/')) + 1);
            // wbemcli writes "PATH PROPS" for instances; keys hold no space-then-letter-then-'='
            // pattern before the properties start, so cut at the first " X=" after the path.
            const std::size_t props = path.find("\" ");
            if (props != std::string::npos) path = path.substr(0, props + 1);
            paths.insert(path);
        }
        return paths;
    }
    static std::set<std::string> JsonPaths(const std::vector<Flat>& objects) {
        std::set<std::string> paths;
        for (const Flat& o : objects) {
            std::string p = o.at("__PATH");
            paths.insert(RelativePart(p.substr(1, p.size() - 2)));
        }
        return paths;
    }
    httplib::Result Post(const std::string& body, const std::string& password = kPassword,
                         const std::string& method = "EnumerateInstances") const {
        httplib::Client client("127.0.0.1", port_);
        client.set_basic_auth(kUser, password.c_str());
        httplib::Headers headers = {
            {"CIMOperation", "MethodCall"}, {"CIMMethod", method}, {"CIMObject", "root/zrx"}};
        return client.Post("/cimom", headers, body, "application/xml; charset=\"utf-8\"");
    }
    static std::string Call(const std::string& method, const std::string& ns, const std::string& params) {
        std::string xml =
            "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1\" "
            "PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"" +
            method + "\"><LOCALNAMESPACEPATH>";
        std::size_t start = 0;
        for (std::size_t slash; (slash = ns.find('/', start)) != std::string::npos; start = slash + 1) {
            xml += "<NAMESPACE NAME=\"" + ns.substr(start, slash - start) + "\"/>";
        }
        xml += "<NAMESPACE NAME=\"" + ns.substr(start) + "\"/></LOCALNAMESPACEPATH>" + params +
               "</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
        return xml;
    }

    zr::test::TempRoot root_;
    std::string smbios_;
    std::string scheme_ = "http";
    pid_t server_ = -1;
    int out_fd_ = -1;
    int port_ = 0;
};

constexpr char kProcessor1[] =
    "ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"Proc 1\","
    "SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"vm\"";

TEST_F(ServeTest, WbemcliEnumeratesTheSameInstancesAsZrwmi) {
    if (!HaveWbemcli()) GTEST_SKIP() << "wbemcli is not installed (Debian package sblim-wbemcli)";
    for (const char* class_name :
         {"ZR_Processor", "ZR_ProcessorChip", "ZR_ProcessorCore", "ZR_HardwareThread",
          "ZR_ProcessorCacheMemory", "ZR_SystemProcessor", "ZR_HWThreadComponent"}) {
        SCOPED_TRACE(class_name);
        const std::vector<Flat> expected = Enum(class_name);
        ASSERT_FALSE(expected.empty());
        const Output names = Wbemcli({"ein", Url(class_name)});
        ASSERT_EQ(names.exit_code, 0) << names.err;
        const Output instances = Wbemcli({"ei", Url(class_name)});
        ASSERT_EQ(instances.exit_code, 0) << instances.err;
        if (std::string(class_name).find("Component") != std::string::npos ||
            std::string(class_name) == "ZR_SystemProcessor") {
            // wbemcli prints reference keys in a form of its own; the count must agree.
            EXPECT_EQ(std::count(names.out.begin(), names.out.end(), '\n'),
                      static_cast<long>(expected.size()));
            continue;
        }
        EXPECT_EQ(WbemcliPaths(names.out), JsonPaths(expected));
        // Every value zrwmi shows is the value the client got.
        for (const Flat& object : expected) {
            const std::string path =
                RelativePart(object.at("__PATH").substr(1, object.at("__PATH").size() - 2));
            std::istringstream in(instances.out);
            std::string line;
            std::string found;
            while (std::getline(in, line)) {
                if (line.find(path + " ") != std::string::npos) found = line;
            }
            ASSERT_FALSE(found.empty()) << path;
            const std::string props = found.substr(found.find(path + " ") + path.size() + 1) + ",";
            for (const auto& [name, value] : object) {
                if (name.rfind("__", 0) == 0) continue;
                EXPECT_NE(props.find(name + "=" + value + ","), std::string::npos) << name << "=" << value;
            }
        }
    }
}

TEST_F(ServeTest, WbemcliGetsAnInstanceAndWalksItsAssociations) {
    if (!HaveWbemcli()) GTEST_SKIP() << "wbemcli is not installed (Debian package sblim-wbemcli)";
    const Output got = Wbemcli({"gi", Url(kProcessor1)});
    ASSERT_EQ(got.exit_code, 0) << got.err;
    EXPECT_NE(got.out.find("Caption=\"Processor in slot 1\""), std::string::npos) << got.out;

    const std::string wmi_path = std::string("\\\\.\\root\\ZRX:") + kProcessor1;
    const Output associators = Wbemcli({"ain", Url(kProcessor1)});
    ASSERT_EQ(associators.exit_code, 0) << associators.err;
    std::set<std::string> expected = JsonPaths(Query("ASSOCIATORS OF {" + wmi_path + "}"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(WbemcliPaths(associators.out), expected);
    const Output full = Wbemcli({"ai", Url(kProcessor1)});
    ASSERT_EQ(full.exit_code, 0) << full.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(full.out.begin(), full.out.end(), '\n')), expected.size());

    const std::size_t references = Query("REFERENCES OF {" + wmi_path + "}").size();
    ASSERT_GT(references, 0u);
    for (const char* command : {"ri", "rin"}) {
        SCOPED_TRACE(command);
        const Output r = Wbemcli({command, Url(kProcessor1)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), references);
    }
    // Filtered by association class: the cores only.
    const Output cores = Wbemcli({"ain", "-ac", "ZR_ProcessorCoreComponent", Url(kProcessor1)});
    ASSERT_EQ(cores.exit_code, 0) << cores.err;
    EXPECT_EQ(WbemcliPaths(cores.out), JsonPaths(Query("ASSOCIATORS OF {" + wmi_path +
                                                       "} WHERE AssocClass = ZR_ProcessorCoreComponent")));
}

TEST_F(ServeTest, WbemcliSeesRefusalsAndCimErrors) {
    if (!HaveWbemcli()) GTEST_SKIP() << "wbemcli is not installed (Debian package sblim-wbemcli)";
    const Output refused = Wbemcli({"ein", Url("ZR_Processor", "wrong")});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE((refused.out + refused.err).find("username/password"), std::string::npos) << refused.err;
    const Output unknown = Wbemcli({"ein", Url("ZR_NoSuchClass")});
    EXPECT_NE(unknown.exit_code, 0);
    EXPECT_NE((unknown.out + unknown.err).find("CIM_ERR_INVALID_CLASS"), std::string::npos) << unknown.err;
    const Output missing =
        Wbemcli({"gi", Url("ZR_Processor.CreationClassName=\"ZR_Processor\",DeviceID=\"Proc 9\","
                           "SystemCreationClassName=\"ZR_WinComputerSystem\",SystemName=\"vm\"")});
    EXPECT_NE((missing.out + missing.err).find("CIM_ERR_NOT_FOUND"), std::string::npos) << missing.err;
    const Output classes = Wbemcli({"ecn", Url("")});
    ASSERT_EQ(classes.exit_code, 0) << classes.err;
    EXPECT_NE(classes.out.find("ZR_HWThreadComponent"), std::string::npos) << classes.out;
}

TEST_F(ServeTest, HttpRefusalsCarryTheirStatusAndHeaders) {
    const std::string enumerate =
        Call("EnumerateInstanceNames", "root/zrx",
             "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>");
    {
        httplib::Client client("127.0.0.1", port_);
        auto anonymous =
            client.Post("/cimom", {{"CIMOperation", "MethodCall"}}, enumerate, "application/xml");
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, 401);
        EXPECT_EQ(anonymous->get_header_value("WWW-Authenticate").rfind("Basic", 0), 0u);
    }
    auto wrong = Post(enumerate, "not it", "EnumerateInstanceNames");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    auto garbage = Post("<CIM><MESSAGE ID=\"1\"", kPassword);
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 400);
    EXPECT_EQ(garbage->get_header_value("CIMError"), "request-not-well-formed");

    auto invalid = Post("<CIM><NOTHING/></CIM>", kPassword);
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->status, 400);
    EXPECT_EQ(invalid->get_header_value("CIMError"), "request-not-valid");

    auto mismatch = Post(enumerate, kPassword, "GetClass");
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->status, 400);
    EXPECT_EQ(mismatch->get_header_value("CIMError"), "header-mismatch");

    auto huge = Post(std::string(2 << 20, ' ') + enumerate, kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);

    auto ok = Post(enumerate, kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("CIMOperation"), "MethodResponse");
    EXPECT_NE(ok->body.find("<KEYVALUE VALUETYPE=\"string\">Proc 2</KEYVALUE>"), std::string::npos)
        << ok->body;
}

TEST_F(ServeTest, CimErrorsForMethodsNamespacesAndClasses) {
    const struct {
        const char* label;
        std::string method;
        std::string ns;
        std::string params;
        const char* expected;
    } cases[] = {
        {"not supported", "CreateInstance", "root/zrx", "", "<ERROR CODE=\"7\""},
        {"other namespace", "EnumerateInstanceNames", "root/nowhere",
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>",
         "<ERROR CODE=\"3\""},
        {"namespace in other case", "EnumerateInstanceNames", "ROOT/Zrx",
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>", "<INSTANCENAME"},
        {"unknown class", "EnumerateInstances", "root/zrx",
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Nothing\"/></IPARAMVALUE>",
         "<ERROR CODE=\"5\""},
        {"no class name", "EnumerateInstances", "root/zrx", "", "<ERROR CODE=\"4\""},
        {"wql", "ExecQuery", "root/zrx",
         "<IPARAMVALUE NAME=\"QueryLanguage\"><VALUE>WQL</VALUE></IPARAMVALUE><IPARAMVALUE "
         "NAME=\"Query\"><VALUE>"
         "SELECT DeviceID FROM ZR_Processor WHERE DeviceID = 'Proc 2'</VALUE></IPARAMVALUE>",
         "<KEYVALUE VALUETYPE=\"string\">Proc 2</KEYVALUE>"},
        {"bad wql", "ExecQuery", "root/zrx",
         "<IPARAMVALUE NAME=\"QueryLanguage\"><VALUE>WQL</VALUE></IPARAMVALUE><IPARAMVALUE "
         "NAME=\"Query\"><VALUE>"
         "SELECT FROM</VALUE></IPARAMVALUE>",
         "<ERROR CODE=\"15\""},
        {"class", "GetClass", "root/zrx",
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_SystemProcessor\"/></IPARAMVALUE>",
         "<PROPERTY.REFERENCE NAME=\"GroupComponent\" REFERENCECLASS=\"ZR_WinComputerSystem\">"},
        {"property list", "EnumerateInstances", "root/zrx",
         "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE><IPARAMVALUE "
         "NAME=\"PropertyList\"><VALUE.ARRAY><VALUE>Family</VALUE></VALUE.ARRAY></IPARAMVALUE>",
         "<INSTANCE CLASSNAME=\"ZR_Processor\"><PROPERTY NAME=\"Family\" TYPE=\"uint16\"><VALUE>179</VALUE>"
         "</PROPERTY></INSTANCE>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = Post(Call(c.method, c.ns, c.params), kPassword, c.method);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_NE(r->body.find(c.expected), std::string::npos) << r->body;
    }
}

TEST_F(ServeTest, ClientsHoldingConnectionsOpenDoNotStallOthers) {
    // 250 clients each send part of a head and then wait; none of them holds a worker, so a valid
    // request is answered while every one of them is still connected.
    std::vector<int> slow;
    for (int i = 0; i < 250; ++i) {
        const int fd = ConnectRaw();
        ASSERT_GE(fd, 0);
        const char partial[] = "POST /cimom HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        ASSERT_GT(send(fd, partial, sizeof partial - 1, MSG_NOSIGNAL), 0);
        slow.push_back(fd);
    }
    auto r = Post(Call("EnumerateInstanceNames", "root/zrx",
                       "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"),
                  kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    int open = 0;
    for (int fd : slow) {
        pollfd p{fd, POLLIN, 0};
        open += poll(&p, 1, 0) == 0;
        close(fd);
    }
    EXPECT_EQ(open, 250) << "the slow clients were cut off before the answer, not left waiting";
}

TEST_F(ServeTest, ATricklingClientIsCutOffAtTheRequestDeadline) {
    // One byte a second never meets the per-read time-out, but the request as a whole has 10 s.
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0);
    const std::string start = "POST /cimom HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    ASSERT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
    bool cut_off = false;
    int sent = 0;
    for (; sent < 40 && !cut_off; ++sent) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            cut_off = true;  // the server closed the connection or answered the half request
            break;
        }
        cut_off = send(fd, "a", 1, MSG_NOSIGNAL) != 1;
        if (sent == 2) {
            auto r =
                Post(Call("EnumerateInstanceNames", "root/zrx",
                          "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"),
                     kPassword, "EnumerateInstanceNames");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200) << "another client is answered while one trickles";
        }
    }
    close(fd);
    EXPECT_TRUE(cut_off) << "still connected after " << sent << " bytes";
}

TEST_F(ServeTest, BodiesHeadersAndGarbageOverTheLimitsNeedNoLogin) {
    // Without credentials: refused as soon as the limit is passed, the connection closed, and the
    // well-formed request smuggled behind never answered.
    const std::string smuggled = "POST /cimom HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
    std::string chunks = "POST /cimom HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    std::string flood = "POST /cimom HTTP/1.1\r\n";
    for (int i = 0; i < 200; ++i) flood += "X-" + std::to_string(i) + ": y\r\n";
    const struct {
        const char* label;
        std::string request;
        int status;
    } cases[] = {
        {"chunked body over 1 MiB", chunks + "0\r\n\r\n" + smuggled, 413},
        {"declared body over 1 MiB", "POST /cimom HTTP/1.1\r\nContent-Length: 1500000000\r\n\r\n" + smuggled,
         413},
        {"gzip body",
         "POST /cimom HTTP/1.1\r\nContent-Encoding: gzip\r\nContent-Length: 1\r\n\r\nx" + smuggled, 415},
        {"header flood", flood + "\r\n" + smuggled, 431},
        {"endless header line", "POST /cimom HTTP/1.1\r\nX: " + std::string(100000, 'a'), 431},
        {"garbage", std::string(5000, '\x01') + "\r\n\r\n" + smuggled, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int fd = ConnectRaw();
        ASSERT_GE(fd, 0);
        // The server may close while this is still being sent; what it answered is read after.
        for (std::size_t at = 0; at < c.request.size();) {
            const ssize_t n = send(fd, c.request.data() + at, c.request.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        std::string answer;
        char buffer[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 5000) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << answer.substr(0, 300);
        EXPECT_EQ(answer.find("401"), std::string::npos) << "the smuggled request was answered";
    }
}

TEST_F(ServeTest, ASecondServerOnTheSamePortFailsAndSaysWhy) {
    const auto second =
        RunZrwmi(root_, {"--smbios", smbios_, "serve", "--listen", "127.0.0.1:" + std::to_string(port_)});
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(
        second.err.find("cannot listen on 127.0.0.1:" + std::to_string(port_) + ": Address already in use"),
        std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("serving"), std::string::npos);
}

TEST_F(ServeTest, SigtermUnloadsTheProvider) {
    auto r = Post(Call("EnumerateInstanceNames", "root/zrx",
                       "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"),
                  kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    kill(server_, SIGTERM);
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string bytes =
        zr::host::test::SlurpFile(root_.Path() + "/drive_c/Windows/system32/wbem/logs/ZRWBEMServer.log");
    const std::wstring log =
        zr::platform::Utf16leToWide(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The server's load of the library is the last one; its unload follows it.
    const std::size_t loaded = log.rfind(L"DLL is loaded.");
    ASSERT_NE(loaded, std::wstring::npos);
    EXPECT_NE(log.find(L"DLL is unloaded.", loaded), std::wstring::npos);
}

// The endpoint with a self-signed certificate: on the loopback port it speaks HTTPS only.
class TlsServeTest : public ServeTest {
  protected:
    void SetUp() override {
        if (system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
        cert_ = root_.Path() + "/io/cert.pem";
        key_ = root_.Path() + "/io/key.pem";
        const Output made =
            RunProgram(root_, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                               "-subj", "/CN=127.0.0.1", "-keyout", key_, "-out", cert_});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        ServeTest::SetUp();
    }
    std::vector<std::string> ExtraServeArgs() const override {
        return {"--tls-cert", cert_, "--tls-key", key_};
    }

    httplib::Result PostTls(const std::string& body, const std::string& password) const {
        httplib::SSLClient client("127.0.0.1", port_);
        client.enable_server_certificate_verification(false);
        client.set_basic_auth(kUser, password.c_str());
        return client.Post("/cimom",
                           {{"CIMOperation", "MethodCall"},
                            {"CIMMethod", "EnumerateInstanceNames"},
                            {"CIMObject", "root/zrx"}},
                           body, "application/xml; charset=\"utf-8\"");
    }

    std::string cert_;
    std::string key_;
};

TEST_F(TlsServeTest, HttpsClientsGetInstancesAndPlainHttpIsRefused) {
    ASSERT_EQ(scheme_, "https");
    const std::string enumerate =
        Call("EnumerateInstanceNames", "root/zrx",
             "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_ProcessorChip\"/></IPARAMVALUE>");
    auto ok = PostTls(enumerate, kPassword);
    ASSERT_TRUE(ok) << httplib::to_string(ok.error());
    EXPECT_EQ(ok->status, 200);
    EXPECT_NE(ok->body.find("<INSTANCENAME CLASSNAME=\"ZR_ProcessorChip\">"), std::string::npos) << ok->body;
    auto wrong = PostTls(enumerate, "not it");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    // Plain HTTP to the TLS port gets no CIM answer at all.
    auto plain = Post(enumerate, kPassword, "EnumerateInstanceNames");
    EXPECT_TRUE(!plain || plain->status != 200);

    if (!HaveWbemcli()) GTEST_SKIP() << "wbemcli is not installed (Debian package sblim-wbemcli)";
    const std::vector<Flat> expected = Enum("ZR_ProcessorChip");
    ASSERT_FALSE(expected.empty());
    const Output names = Wbemcli({"-noverify", "ein", Url("ZR_ProcessorChip")});
    ASSERT_EQ(names.exit_code, 0) << names.err;
    EXPECT_EQ(WbemcliPaths(names.out), JsonPaths(expected));
    const Output instances = Wbemcli({"-noverify", "ei", Url("ZR_ProcessorChip")});
    ASSERT_EQ(instances.exit_code, 0) << instances.err;
    EXPECT_EQ(static_cast<std::size_t>(std::count(instances.out.begin(), instances.out.end(), '\n')),
              expected.size());
}

TEST(ServeOptionsTest, UnsafeOrIncompleteListenOptionsAreRefused) {
    zr::test::TempRoot root;
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--listen", "0.0.0.0:0"}, "listening on 0.0.0.0 needs TLS (--tls-cert FILE --tls-key FILE)"},
        {{"--listen", "[::]:0"}, "listening on :: needs TLS"},
        {{"--listen", "10.1.2.3:5988"}, "listening on 10.1.2.3 needs TLS"},
        {{"--tls-cert", "/nonexistent/cert.pem"}, "--tls-cert and --tls-key go together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::vector<std::string> args = {"serve"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunZrwmi(root, args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("serving"), std::string::npos) << r.out;
    }
}

}  // namespace

namespace zr::cimxml {
namespace {

class ServeLogToStderrTest : public ServeTest {
  protected:
    std::vector<std::string> ExtraServeArgs() const override { return {"--log-to-stderr"}; }
};

// The module log's lines written while serving reach standard error (a service's journal) as
// UTF-8, the unload line included; the file keeps them as well.
TEST_F(ServeLogToStderrTest, ModuleLogLinesAreCopiedToStandardError) {
    const auto answer =
        Post(Call("EnumerateInstanceNames", "root/zrx",
                  "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"),
             kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    kill(server_, SIGTERM);
    int status = 0;
    waitpid(server_, &status, 0);
    server_ = -1;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string err = zr::host::test::SlurpFile(root_.Path() + "/io/serve_err");
    EXPECT_NE(err.find("CZRProcessorProv::CreateInstanceEnumAsync"), std::string::npos) << err;
    EXPECT_NE(err.find("DLL is unloaded."), std::string::npos) << err;
    EXPECT_EQ(err.find('\0'), std::string::npos) << "UTF-8, not UTF-16";
}

}  // namespace
}  // namespace zr::cimxml

namespace {

// Requests that once ended or starved the server: each gets its refusal, and the server answers
// the next request as before.
TEST_F(ServeTest, HostileRequestsAreRefusedAndTheServerGoesOn) {
    std::string nested = "<KEYVALUE>v</KEYVALUE>";
    for (int i = 0; i < 9000; ++i) {  // 950 KB, within the size limit
        nested = "<VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"C\"><KEYBINDING NAME=\"K\">" + nested +
                 "</KEYBINDING></INSTANCENAME></VALUE.REFERENCE>";
    }
    std::string parentheses;
    for (int i = 0; i < 120000; ++i) parentheses += '(';
    parentheses += "Family = 1";
    for (int i = 0; i < 120000; ++i) parentheses += ')';
    const auto instance = [](const std::string& bindings) {
        return "<IPARAMVALUE NAME=\"InstanceName\"><INSTANCENAME CLASSNAME=\"ZR_Processor\">" + bindings +
               "</INSTANCENAME></IPARAMVALUE>";
    };
    const std::string remote =
        "<IPARAMVALUE "
        "NAME=\"ObjectName\"><VALUE.REFERENCE><INSTANCEPATH><NAMESPACEPATH><HOST>otherhost</HOST>"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"zrx\"/></LOCALNAMESPACEPATH>"
        "</NAMESPACEPATH><INSTANCENAME CLASSNAME=\"ZR_Processor\"><KEYBINDING NAME=\"DeviceID\"><KEYVALUE>"
        "Proc 1</KEYVALUE></KEYBINDING></INSTANCENAME></INSTANCEPATH></VALUE.REFERENCE></IPARAMVALUE>";
    const struct {
        const char* label;
        std::string method;
        std::string params;
        int status;
        const char* said;  // in the body
    } cases[] = {
        {"9,000 nested references", "GetInstance",
         instance("<KEYBINDING NAME=\"DeviceID\">" + nested + "</KEYBINDING>"), 400, "nested deeper"},
        {"NUL in a key", "GetInstance",
         instance("<KEYBINDING NAME=\"DeviceID\"><KEYVALUE>Proc 1&#0;x</KEYVALUE></KEYBINDING>"), 400, "NUL"},
        {"key name holding a key", "GetInstance",
         instance("<KEYBINDING NAME=\"X&quot;,DeviceID\"><KEYVALUE>Proc 1</KEYVALUE></KEYBINDING>"), 400,
         "is not a name"},
        {"object of another host", "Associators", remote, 400, "names the host otherhost"},
        {"120,000 parentheses", "ExecQuery",
         "<IPARAMVALUE NAME=\"QueryLanguage\"><VALUE>WQL</VALUE></IPARAMVALUE><IPARAMVALUE "
         "NAME=\"Query\"><VALUE>"
         "SELECT * FROM ZR_Processor WHERE " +
             parentheses + "</VALUE></IPARAMVALUE>",
         200, "nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto answer = Post(Call(c.method, "root/zrx", c.params), kPassword, c.method);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_NE(answer->body.find(c.said), std::string::npos) << answer->body.substr(0, 400);
    }
    auto after =
        Post(Call("EnumerateInstanceNames", "root/zrx",
                  "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"ZR_Processor\"/></IPARAMVALUE>"),
             kPassword, "EnumerateInstanceNames");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_NE(after->body.find("Proc 2"), std::string::npos);
}

// The README's wbemcli example, run as written there (on this server's port).
TEST_F(ServeTest, TheReadmeWbemcliExampleWorksAsShown) {
    if (!HaveWbemcli()) GTEST_SKIP() << "wbemcli is not installed (Debian package sblim-wbemcli)";
    const std::string readme = zr::host::test::SlurpFile(std::string(ZR_EXAMPLES_DIR) + "/../README.md");
    std::smatch add;
    std::smatch call;
    ASSERT_TRUE(std::regex_search(
        readme, add, std::regex(R"(echo '([^']*)' \| zrwmi --root DIR serve --add-user (\w+))")));
    ASSERT_TRUE(std::regex_search(readme, call, std::regex(R"(wbemcli ei '(http://[^']*):5988(/[^']*)')")));
    const auto added = RunZrwmi(root_, {"serve", "--add-user", add[2].str()}, add[1].str() + "\n");
    ASSERT_EQ(added.exit_code, 0) << added.err;
    const Output listed = Wbemcli({"ei", call[1].str() + ":" + std::to_string(port_) + call[2].str()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err << listed.out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n')),
              Enum("ZR_Processor").size());
}

}  // namespace
