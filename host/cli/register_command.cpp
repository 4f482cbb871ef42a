#include "host/cli/register_command.h"

#include "host/provider_activation.h"
#include "host/wmi_host.h"

namespace zr::cli {
namespace {

int CallExport(const std::vector<std::string>& args, const char* command, const char* export_name,
               CommandIo& io) {
    if (!args.empty()) return UsageError(io, std::string(command) + " takes no arguments");
    const std::string library = zr::host::ProviderLibraryPath();
    std::string error;
    const HRESULT hr = zr::host::CallProviderLibraryExport(library, export_name, &error);
    if (FAILED(hr)) return ReportFailure(io, hr, error);
    io.out << export_name << " in " << library << " succeeded.\n";
    return kExitOk;
}

}  // namespace

int RunRegisterCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    return CallExport(args, "register", "DllRegisterServer", io);
}

int RunUnregisterCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    return CallExport(args, "unregister", "DllUnregisterServer", io);
}

}  // namespace zr::cli
