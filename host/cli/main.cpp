// zrwmi --help | --version
// zrwmi [--root DIR] [--smbios FILE] [--cpuid FILE] [--format mof|json] [--namespace NS] COMMAND ...
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "host/cli/command.h"
#include "host/cli/command_table.h"
#ifndef _WIN32
#include "host/cli/server_tool.h"
#endif
#include "host/services/smbios_source.h"
#include "host/services/wmi_host.h"
#include "platform/cpuid.h"
#include "platform/machine_root.h"

#ifndef ZR_VERSION
#define ZR_VERSION "unknown"
#endif

namespace {

using zr::cli::CommandIo;
using zr::cli::GlobalOptions;
using zr::cli::TextWriter;

bool IsHostOption(const std::string& word) {
    return word == "--root" || word == "--smbios" || word == "--cpuid";
}

void SetHostOption(const std::string& name, const std::string& value, GlobalOptions* options) {
    if (name == "--root") options->root = value;
    if (name == "--smbios") options->smbios_file = value;
    if (name == "--cpuid") options->cpuid_file = value;
}

void WarnAboutTheRoot(TextWriter& err) {
    for (const std::string& warning : zr::host::MachineRootWarnings())
        err << "zrwmi: warning: " << warning << "\n";
}

int Run(const std::vector<std::string>& words, CommandIo& io) {
    GlobalOptions options;
    std::string format_text;  // checked once the command is known: some read text|json themselves
    std::size_t i = 0;
    for (; i < words.size() && words[i].rfind("--", 0) == 0; i += 2) {
        const std::string& word = words[i];
        if (word == "--help") {
            io.out << zr::cli::UsageText();
            return zr::cli::kExitOk;
        }
        if (word == "--version") {
            io.out << "zrwmi " << ZR_VERSION << "\n";
            return zr::cli::kExitOk;
        }
        if (i + 1 >= words.size()) return zr::cli::UsageError(io, word + " needs a value");
        const std::string& value = words[i + 1];
        if (IsHostOption(word)) {
            SetHostOption(word, value, &options);
        } else if (word == "--namespace") {
            options.ns = value;
        } else if (word == "--format") {
            format_text = value;
        } else {
            return zr::cli::UsageError(io, "unknown option " + word);
        }
    }
    if (i >= words.size()) return zr::cli::UsageError(io, "no command");
    const zr::cli::CommandSpec* spec = zr::cli::FindCommand(words[i]);
    if (spec == nullptr) return zr::cli::UsageError(io, "unknown command '" + words[i] + "'");
#ifndef _WIN32
    if (spec->run == nullptr) return zr::cli::ExecServerTool(words, io);
#endif
    std::vector<std::string> args;
    if (!format_text.empty() && spec->own_format) {
        // Placed first, so that a --format among the command's own arguments still wins.
        args = {"--format", format_text};
    } else if (!format_text.empty() && !zr::cli::ParseFormat(format_text, &options.format)) {
        return zr::cli::UsageError(io, "unknown format '" + format_text + "' (mof or json)");
    }
    for (std::size_t j = i + 1; j < words.size(); ++j) {
        // The host's own options may also follow the command; the host starts before it runs.
        // cpuid-caches reads --cpuid itself.
        if (spec->needs_host && IsHostOption(words[j])) {
            if (j + 1 >= words.size()) return zr::cli::UsageError(io, words[j] + " needs a value");
            SetHostOption(words[j], words[j + 1], &options);
            ++j;
        } else {
            args.push_back(words[j]);
        }
    }
    if (std::string owner_error; !zr::platform::CheckMachineRootOwner(
            options.root.empty() ? zr::platform::MachineRoot() : options.root, &owner_error)) {
        io.err << "zrwmi: " << owner_error << "\n";
        return zr::cli::kExitFailed;
    }
    if (!spec->needs_host) {
        if (!options.root.empty()) zr::platform::SetMachineRoot(options.root);
        zr::host::PrepareMachineRoot();
        WarnAboutTheRoot(io.err);
        std::string error;
        if (!options.cpuid_file.empty() && !zr::platform::UseCpuidDump(options.cpuid_file, &error)) {
            io.err << "zrwmi: " << error << "\n";
            return zr::cli::kExitFailed;
        }
        return spec->run(args, options, io);
    }
    // The provider makes nothing of a file that holds no table, and says nothing; the tool says
    // why instead of answering with nothing. Set first, so that a FIFO is read once for both.
    if (!options.smbios_file.empty()) {
        zr::host::SetSmbiosFile(options.smbios_file);
        if (std::string file_error; !zr::host::CheckSmbiosFile(options.smbios_file, &file_error)) {
            io.err << "zrwmi: " << file_error << "\n";
            return zr::cli::kExitFailed;
        }
    }
    zr::host::HostOptions host;
    host.root = options.root;
    host.smbios_file = options.smbios_file;
    host.cpuid_file = options.cpuid_file;
    host.checked_by_caller = true;
    std::string error;
    if (!zr::host::StartHost(host, &error)) {
        io.err << "zrwmi: " << error << "\n";
        return zr::cli::kExitFailed;
    }
    WarnAboutTheRoot(io.err);
    const int code = spec->run(args, options, io);
    io.out.Flush();
    zr::host::StopHost();
    return code;
}

// Output that did not reach its file (a full disk, a closed pipe) is a failure of the command.
int CheckOutput(int code, TextWriter& err) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return code;
    const int error = errno;
    err << "zrwmi: cannot write the output";
    if (error != 0) err << ": " << std::strerror(error);
    err << "\n";
    return code == zr::cli::kExitOk ? zr::cli::kExitFailed : code;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux: lines end with LF, whatever the stream is.
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
    zr::cli::FileReader in(stdin);
    zr::cli::FileWriter out(stdout);
    zr::cli::FileWriter err(stderr);
    CommandIo io{in, out, err};
    return CheckOutput(Run(std::vector<std::string>(argv + 1, argv + argc), io), err);
}
