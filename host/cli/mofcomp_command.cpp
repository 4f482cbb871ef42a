/*
 * Hands one MOF file to the host's compiler and turns its HRESULT into a message and an exit code,
 * with a generic reason when the host gives no error text.
 */
#include "host/cli/mofcomp_command.h"

#include "host/services/wmi_host.h"

namespace zr::cli {

int RunMofcompCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    if (args.size() != 1 || args.front().rfind("--", 0) == 0)
        return UsageError(io, "mofcomp takes one MOF file");
    std::string error;
    const HRESULT hr = zr::host::CompileMofFile(args.front(), &error);
    if (FAILED(hr)) return ReportFailure(io, hr, error.empty() ? "cannot compile " + args.front() : error);
    io.out << "compiled " << args.front() << "\n";
    return kExitOk;
}

}  // namespace zr::cli
