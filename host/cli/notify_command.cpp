/*
 * Moves the processor change counter through the host and prints its new value; a returned zero is
 * taken as a failed write, so a value that is printed is nonzero.
 */
#include "host/cli/notify_command.h"

#include "host/services/processor_event_writer.h"

namespace zr::cli {

int RunNotifyCommand(const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
    if (!args.empty()) return UsageError(io, "notify takes no arguments");
    const std::uint32_t value = zr::host::BumpProcessorEventCounter();
    if (value == 0) {
        io.err << "zrwmi: cannot write the processor change counter (HKLM\\SOFTWARE\\Zerant\\WBEM\\Server\\"
                  "ZR_ProcIndication)\n";
        return kExitFailed;
    }
    io.out << "ZR_ProcessorEvent = " << value << "\n";
    return kExitOk;
}

}  // namespace zr::cli
