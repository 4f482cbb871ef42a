/*
 * Both commands call one exported function of the provider library through a shared helper, which
 * differs between them only in the command name and the export it is given. The export's HRESULT
 * decides between the success line and a failure report.
 */
#include "host/cli/register_command.h"

#include <cstdint>

#include "host/services/provider_activation.h"
#include "host/services/wmi_host.h"
#include "platform/registry.h"

namespace zr::cli {
namespace {

int CallExport(const std::vector<std::string>& args, const char* command, const char* export_name,
               CommandIo& io) {
    if (!args.empty()) return UsageError(io, std::string(command) + " takes no arguments");
    const std::string library = zr::host::ProviderLibraryPath();
    std::string error;
    const HRESULT hr = zr::host::CallProviderLibraryExport(library, export_name, &error);
    // The mask drops the low 16 bits, so an HRESULT that wraps a Win32 error, such as 0x80070005,
    // gets the registry text added, while 0x80004005 does not.
    if (FAILED(hr)) {
        // The registry says which hive file it could not store, and why.
        if (const std::string detail = zr::platform::RegLastFailureText();
            (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0x80070000u && !detail.empty()) {
            error += ": " + detail;
        }
        return ReportFailure(io, hr, error);
    }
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
