#include "host/cli/serve_command.h"

#include <pthread.h>
#include <signal.h>

#include <optional>
#include <thread>

#include "host/cimxml/cimxml_server.h"
#include "host/cimxml/users_file.h"
#include "host/cli/log_follower.h"
#include "host/services/processor_event_writer.h"
#include "host/services/wmi_host.h"
#include "platform/machine_root.h"

namespace zr::cli {
namespace {

int AddUser(const std::string& name, CommandIo& io) {
    std::string password;
    if (!io.in.ReadLine(&password)) {
        io.err << "zrwmi: serve --add-user reads the password as one line of standard input\n";
        return kExitFailed;
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.empty()) {
        io.err << "zrwmi: the password must not be empty\n";
        return kExitFailed;
    }
    const std::string path = zr::cimxml::UsersFilePath(zr::platform::MachineRoot());
    std::string error;
    if (!zr::cimxml::AddUser(path, name, password, &error)) {
        io.err << "zrwmi: " << error << "\n";
        return kExitFailed;
    }
    io.out << "user " << name << " added to " << path << "\n";
    return kExitOk;
}

bool ParseThreads(const std::string& text, int* threads) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *threads = std::stoi(text);
    return *threads >= 1 && *threads <= 1024;
}

int Serve(const zr::cimxml::ServerOptions& options, bool log_to_stderr, CommandIo& io) {
    // SIGTERM and SIGINT are taken by one waiting thread; every other thread (the server's pool
    // included, started after this) has them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    // A client that hangs up during a TLS answer must not end the server.
    signal(SIGPIPE, SIG_IGN);

    zr::cimxml::CimXmlServer server(options);
    std::string error;
    if (!server.Start(&error)) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        io.err << "zrwmi: " << error << "\n";
        return kExitFailed;
    }
    std::string host;
    int port = 0;
    (void)zr::cimxml::ParseListenAddress(options.listen, &host, &port, &error);
    io.out << "serving CIM-XML on " << (server.Tls() ? "https" : "http") << "://" << host << ":"
           << server.Port() << "/cimom\n";
    io.out.Flush();
    // Started after the line above, so a service manager sees the address first.
    std::optional<LogFollower> follower;
    if (log_to_stderr) follower.emplace(ModuleLogPath(), io.err);
    std::thread waiter([&server, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        server.Stop();
    });
    int code = kExitOk;
    try {
        server.Run();
    } catch (const std::exception& e) {
        // Not one worker thread could be started (the only way Run fails).
        io.err << "zrwmi: cannot serve: " << e.what() << "\n";
        code = kExitFailed;
    }
    // Run ends only after Stop; should it end otherwise, wake the waiter so it can be joined.
    if (waiter.joinable()) {
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (follower) {
        // The provider's last line ("DLL is unloaded.") is written when the host lets it go, which
        // would otherwise happen after this command; letting go twice is harmless.
        zr::host::StopHost();
        follower.reset();
    }
    if (code != kExitOk) return code;
    io.out << "stopped\n";
    io.out.Flush();
    return kExitOk;
}

}  // namespace

int RunServeCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    zr::cimxml::ServerOptions options;
    std::string add_user;
    bool log_to_stderr = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--metrics-open") {
            options.metrics_open = true;
            continue;
        }
        if (word == "--log-to-stderr") {
            log_to_stderr = true;
            continue;
        }
        if (word != "--listen" && word != "--tls-cert" && word != "--tls-key" && word != "--threads" &&
            word != "--add-user") {
            return UsageError(io, "serve: unknown argument " + word);
        }
        if (i + 1 >= args.size()) return UsageError(io, word + " needs a value");
        const std::string& value = args[++i];
        if (word == "--listen") options.listen = value;
        if (word == "--tls-cert") options.tls_cert = value;
        if (word == "--tls-key") options.tls_key = value;
        if (word == "--add-user") add_user = value;
        if (word == "--threads" && !ParseThreads(value, &options.threads)) {
            return UsageError(io, "--threads takes a number from 1 to 1024");
        }
    }
    if (!add_user.empty()) return AddUser(add_user, io);
    options.users_file = zr::cimxml::UsersFilePath(zr::platform::MachineRoot());
    // A long-running host: the counter is kept and moved as the processors change.
    const auto writer = zr::host::NewHostProcessorEventWriter(global.smbios_file);
    if (!writer->Start())
        io.err << "zrwmi: cannot write the processor change counter; every request rebuilds\n";
    return Serve(options, log_to_stderr, io);
}

}  // namespace zr::cli
