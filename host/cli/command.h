// What every zrwmi command shares: the global options, the streams it reads and writes (a shell
// line writes into buffers of its own and reads from an input with nothing on it), the usage text,
// and the way a failure is reported.
#pragma once

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "host/cli/text_io.h"
#include "wmi/wbem_interfaces.h"

namespace zr::cli {

enum class OutputFormat { kMof, kJson };

struct GlobalOptions {
    std::string root;
    std::string smbios_file;
    std::string cpuid_file;
    OutputFormat format = OutputFormat::kMof;
    std::string ns = "root\\ZRX";
};

// Every command reads only io.in and writes only io.out and io.err, never the process's own
// streams: in `zrwmi shell` the process's input holds the next command lines.
struct CommandIo {
    TextReader& in;
    TextWriter& out;
    TextWriter& err;
};

using CommandFunction = int (*)(const std::vector<std::string>& args, const GlobalOptions& options,
                                CommandIo& io);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* UsageText();

// Takes "--namespace NS" and "--format mof|json" from anywhere among args into options, the other
// words into positional. False with a message on a missing or unknown value, or another option.
bool ParseCommandOptions(const std::vector<std::string>& args, GlobalOptions* options,
                         std::vector<std::string>* positional, std::string* error);
bool ParseFormat(const std::string& text, OutputFormat* format);

// printf onto an output: the tables of smbios and cpuid-caches go to io.out like every other output.
#if defined(__MINGW32__)
void Printf(TextWriter& out, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#else
void Printf(TextWriter& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

// Prints "zrwmi: MESSAGE" and the usage on err; kExitUsage.
int UsageError(CommandIo& io, const std::string& message);
// Prints "0x80041002 (WBEM_E_NOT_FOUND)" and the one-line reason on err; kExitFailed.
int ReportFailure(CommandIo& io, HRESULT status, const std::string& reason);
// The host's reason for the last failure on this thread, else the fallback.
std::string FailureReason(const std::string& fallback);

// The administrative locator's services for a namespace.
[[nodiscard]] HRESULT ConnectNamespace(const std::string& ns, zr::com::ComPtr<IWbemServices>* services);

}  // namespace zr::cli
