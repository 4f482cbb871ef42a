/*
 * Connects to one namespace, reads the name of each class a deep enumeration yields, and prints
 * the names as one JSON array or as UTF-8 lines.
 */
#include "host/cli/classes_command.h"

#include "com/variant.h"
#include "host/cli/object_output.h"
#include "platform/text.h"

namespace zr::cli {

int RunClassesCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    // A copy, so that --namespace or --format among this command's own words overrides the value
    // given before it.
    GlobalOptions options = global;
    std::vector<std::string> positional;
    std::string error;
    if (!ParseCommandOptions(args, &options, &positional, &error)) return UsageError(io, error);
    if (!positional.empty()) return UsageError(io, "classes takes no arguments");
    zr::com::ComPtr<IWbemServices> services;
    HRESULT hr = ConnectNamespace(options.ns, &services);
    if (FAILED(hr)) return ReportFailure(io, hr, "cannot connect to namespace " + options.ns);
    zr::com::ComPtr<IEnumWbemClassObject> enumerator;
    hr = services->CreateClassEnum(nullptr, WBEM_FLAG_DEEP, nullptr, enumerator.Put());
    ObjectList classes;
    // A failed CreateClassEnum skips the drain, and the check below then covers both steps.
    if (SUCCEEDED(hr)) hr = DrainEnumerator(enumerator.Get(), &classes);
    if (FAILED(hr)) return ReportFailure(io, hr, FailureReason("cannot list the classes of " + options.ns));
    std::vector<std::wstring> names;
    for (const auto& object : classes) {
        zr::com::Variant name;
        // An object without a readable string name is left out and does not fail the command.
        if (SUCCEEDED(object->Get(L"__CLASS", 0, name.Ptr(), nullptr, nullptr)) && name->vt == VT_BSTR) {
            names.emplace_back(name->bstrVal, SysStringLen(name->bstrVal));
        }
    }
    if (options.format == OutputFormat::kJson) {
        io.out << "[";
        // The comma goes before each name but the first, so an empty namespace prints "[]".
        for (std::size_t i = 0; i < names.size(); ++i) io.out << (i ? "," : "") << JsonString(names[i]);
        io.out << "]\n";
    } else {
        for (const std::wstring& name : names) io.out << zr::platform::WideToUtf8(name) << "\n";
    }
    return kExitOk;
}

}  // namespace zr::cli
