/*
 * Gives the commands their common steps: reading options, formatting output, reporting failures
 * and connecting to a namespace. A command such as classes passes its words through
 * ParseCommandOptions into its own copy of the global options, then calls ConnectNamespace with
 * the namespace that results. UsageError and ReportFailure write to io.err and return the exit
 * code, so a command can end with a single return statement.
 */
#include "host/cli/command.h"

#include <cstdarg>
#include <cstdio>

#include "com/activation.h"
#include "host/services/provider_activation.h"
#include "host/services/services.h"
#include "platform/text.h"

namespace zr::cli {

const char* UsageText() {
    return "usage: zrwmi --help | --version\n"
           "       zrwmi [--root DIR] [--smbios FILE] [--cpuid FILE] [--format mof|json] [--namespace NS] "
           "COMMAND ...\n"
           "commands:\n"
           "  enum CLASS                 all instances of a class\n"
           "  get OBJECT-PATH            one object (an instance, or a class definition)\n"
           "  query \"WQL\"                the objects a WQL query selects\n"
           "  query \"ASSOCIATORS OF {PATH} [WHERE ...]\" | \"REFERENCES OF {PATH} [WHERE ...]\"\n"
           "                             the objects associated with PATH, or the associations naming it\n"
           "  inventory                  every class of the provider, in its class table's order\n"
           "  classes                    the classes of the namespace\n"
           "  mofcomp FILE.mof           compile MOF into the root's repository\n"
           "  register | unregister      the provider library's DllRegisterServer / DllUnregisterServer\n"
           "  shell [--threads N]        commands read one per line from standard input, in one process\n"
           "  serve [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--threads N] [--metrics-open] "
           "[--log-to-stderr]\n"
           "                             the CIM-XML endpoint (POST /cimom) and its metrics (GET /metrics;\n"
           "                             --metrics-open: loopback scrapers need no login); --log-to-stderr\n"
           "                             copies the module log's new lines to standard error\n"
           "  serve --add-user NAME      an account for it (the password is read from standard input)\n"
           "  notify                     move the processor change counter: every host of the root rebuilds\n"
           "  reg ...                    the registry of the root\n"
           "  smbios [--format text|json]      the processor structures of the SMBIOS table\n"
           "  cpuid-caches [--cpuid FILE] [--format text|json]   the caches the processor describes\n"
           "enum, get, query, inventory and classes take --namespace NS (default root\\ZRX) and --format "
           "mof|json;\n"
           "smbios and cpuid-caches take --format text|json, also before the command.\n";
}

// The match is exact and case-sensitive; on false *format keeps its former value, and the caller
// words the message.
bool ParseFormat(const std::string& text, OutputFormat* format) {
    if (text == "mof") {
        *format = OutputFormat::kMof;
    } else if (text == "json") {
        *format = OutputFormat::kJson;
    } else {
        return false;
    }
    return true;
}

// Works from left to right and writes as it goes: a repeated option keeps its last value, and
// after a failure options and positional may already hold the words before the bad one. Callers
// therefore pass in copies they can drop.
bool ParseCommandOptions(const std::vector<std::string>& args, GlobalOptions* options,
                         std::vector<std::string>* positional, std::string* error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--namespace" || word == "--format") {
            if (i + 1 >= args.size()) {
                *error = word + " needs a value";
                return false;
            }
            // The next word is taken as the value whatever it looks like: "--namespace --format"
            // sets the namespace to "--format". Advancing i here keeps the value from being read
            // again as a word of its own.
            const std::string& value = args[++i];
            if (word == "--namespace") {
                options->ns = value;
            } else if (!ParseFormat(value, &options->format)) {
                *error = "unknown format '" + value + "' (mof or json)";
                return false;
            }
        } else if (word.size() > 2 && word.rfind("--", 0) == 0) {
            *error = "unknown option " + word;
            return false;
        } else {
            // Words with a single dash land here too, as does a bare "--", since its size of 2
            // fails the test above.
            positional->push_back(word);
        }
    }
    return true;
}

// Formats twice: the first pass only measures, the second writes into a buffer of exactly that
// size, so the output has no fixed length limit.
void Printf(TextWriter& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy, taken before the
    // first one runs.
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative size is a formatting error and zero is empty text; both write nothing, yet still
    // reach the va_end for the copy.
    if (size > 0) {
        // vsnprintf also writes a terminating NUL: for "abc" size is 3, the buffer holds 4, and
        // pop_back drops the NUL so that it never reaches the output.
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.pop_back();
        out << text;
    }
    va_end(again);
}

int UsageError(CommandIo& io, const std::string& message) {
    io.err << "zrwmi: " << message << "\n" << UsageText();
    return kExitUsage;
}

// Returning the code does not oblige the caller to stop: inventory stores it and goes on with the
// next class.
int ReportFailure(CommandIo& io, HRESULT status, const std::string& reason) {
    io.err << zr::host::HresultText(status) << "\n" << reason << "\n";
    return kExitFailed;
}

std::string FailureReason(const std::string& fallback) {
    const std::string host_reason = zr::host::LastErrorMessage();
    return host_reason.empty() ? fallback : host_reason;
}

// The locator is needed only for the connection and is released on return; the caller is left
// holding the services pointer. Either step's failure comes back as its HRESULT, with nothing
// printed.
HRESULT ConnectNamespace(const std::string& ns, zr::com::ComPtr<IWbemServices>* services) {
    zr::com::ComPtr<IWbemLocator> locator;
    HRESULT hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IWbemLocator), locator.PutVoid());
    if (FAILED(hr)) return hr;
    zr::com::Bstr name(zr::platform::Utf8ToWide(ns));
    return locator->ConnectServer(name.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  services->Put());
}

}  // namespace zr::cli
