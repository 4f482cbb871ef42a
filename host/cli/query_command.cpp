/*
 * Runs the enum, get and query commands against one namespace of the host. Each command merges its
 * own options over the global ones, insists on one positional argument, connects, makes a single
 * WMI request and prints the result. Failures go through ReportFailure, which supplies the exit
 * code. Enumerations and queries are read to their end before printing, so a request that fails
 * midway prints no partial list.
 */
#include "host/cli/query_command.h"

#include "platform/text.h"

namespace zr::cli {
namespace {

// The command's options over the global ones, and exactly one positional argument.
bool OneArgument(const std::vector<std::string>& args, const GlobalOptions& global, const char* what,
                 GlobalOptions* options, std::string* argument, CommandIo& io, int* exit_code) {
    *options = global;
    // The global options are copied first and then overwritten by the command's own, so an option
    // after the command wins over the same one before it.
    std::vector<std::string> positional;
    std::string error;
    if (!ParseCommandOptions(args, options, &positional, &error)) {
        *exit_code = UsageError(io, error);
        return false;
    }
    // Both none and several are refused. A query typed without shell quotes arrives as several
    // words and ends here.
    if (positional.size() != 1) {
        *exit_code = UsageError(io, std::string("expected one ") + what);
        return false;
    }
    *argument = positional.front();
    return true;
}

// On success reason is left untouched; on failure it names the namespace, which the HRESULT alone
// would not tell.
HRESULT Connect(const GlobalOptions& options, zr::com::ComPtr<IWbemServices>* services, std::string* reason) {
    const HRESULT hr = ConnectNamespace(options.ns, services);
    if (FAILED(hr)) *reason = "cannot connect to namespace " + options.ns;
    return hr;
}

}  // namespace

// Objects are appended to the caller's list, and after a failure the list may already hold some of
// them. The connection reason is dropped; the caller gets only the status and words its own
// message.
HRESULT EnumerateClass(const GlobalOptions& options, const std::string& class_name, ObjectList* objects) {
    zr::com::ComPtr<IWbemServices> services;
    std::string reason;
    HRESULT hr = Connect(options, &services, &reason);
    if (FAILED(hr)) return hr;
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    // The interface takes a BSTR, so the UTF-8 argument is widened and kept in a local that
    // outlives the call.
    zr::com::Bstr name(zr::platform::Utf8ToWide(class_name));
    hr = services->CreateInstanceEnum(name.Get(), 0, nullptr, enumerator.Put());
    if (FAILED(hr)) return hr;
    return DrainEnumerator(enumerator.Get(), objects);
}

int RunEnumCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    GlobalOptions options;
    std::string class_name;
    int exit_code = kExitOk;
    // OneArgument has already reported the mistake and set exit_code, so nothing more is printed
    // here.
    if (!OneArgument(args, global, "class name", &options, &class_name, io, &exit_code)) return exit_code;
    ObjectList objects;
    const HRESULT hr = EnumerateClass(options, class_name, &objects);
    if (FAILED(hr))
        return ReportFailure(io, hr, FailureReason("cannot enumerate " + class_name + " in " + options.ns));
    WriteObjects(io.out, objects, options.format);
    return kExitOk;
}

int RunGetCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    GlobalOptions options;
    std::string path;
    int exit_code = kExitOk;
    if (!OneArgument(args, global, "object path", &options, &path, io, &exit_code)) return exit_code;
    zr::com::ComPtr<IWbemServices> services;
    std::string reason;
    HRESULT hr = Connect(options, &services, &reason);
    if (FAILED(hr)) return ReportFailure(io, hr, reason);
    zr::com::ComPtr<IWbemClassObject> object;
    zr::com::Bstr text(zr::platform::Utf8ToWide(path));
    // The last argument would receive a call result object; null declines it, and the object
    // itself comes back from this call.
    hr = services->GetObject(text.Get(), 0, nullptr, object.Put(), nullptr);
    if (FAILED(hr)) return ReportFailure(io, hr, FailureReason("cannot get " + path + " in " + options.ns));
    WriteObject(io.out, object.Get(), options.format);
    return kExitOk;
}

int RunQueryCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    GlobalOptions options;
    std::string query;
    int exit_code = kExitOk;
    if (!OneArgument(args, global, "WQL query", &options, &query, io, &exit_code)) return exit_code;
    zr::com::ComPtr<IWbemServices> services;
    std::string reason;
    HRESULT hr = Connect(options, &services, &reason);
    if (FAILED(hr)) return ReportFailure(io, hr, reason);
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    zr::com::Bstr language(L"WQL");
    zr::com::Bstr text(zr::platform::Utf8ToWide(query));
    // Forward-only suits the single pass of DrainEnumerator: the enumerator is never rewound, so
    // WMI need not keep delivered objects.
    hr = services->ExecQuery(language.Get(), text.Get(), WBEM_FLAG_FORWARD_ONLY, nullptr, enumerator.Put());
    ObjectList objects;
    // A query may be accepted and still fail while its results are read. Both statuses end in hr,
    // so one check below covers them.
    if (SUCCEEDED(hr)) hr = DrainEnumerator(enumerator.Get(), &objects);
    if (FAILED(hr)) return ReportFailure(io, hr, FailureReason("the query failed: " + query));
    WriteObjects(io.out, objects, options.format);
    return kExitOk;
}

}  // namespace zr::cli
