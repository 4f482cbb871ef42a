/*
 * Enumerates the classes of the provider's class table one after another and prints their objects
 * together; InventoryClasses supplies the names and EnumerateClass fetches the instances.
 */
#include "host/cli/inventory_command.h"

#include "host/cli/object_output.h"
#include "host/cli/query_command.h"
#include "module/class_table.h"
#include "platform/text.h"

namespace zr::cli {

const std::vector<std::string>& InventoryClasses() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::string> classes = [] {
        std::vector<std::string> names;
        for (const zr::module::ClassEntry& entry : zr::module::ClassTable())
            names.push_back(zr::platform::WideToUtf8(entry.class_name));
        return names;
    }();
    return classes;
}

// A class that fails is reported and the others still printed; the exit code then says so.
int RunInventoryCommand(const std::vector<std::string>& args, const GlobalOptions& global, CommandIo& io) {
    GlobalOptions options = global;
    std::vector<std::string> positional;
    std::string error;
    if (!ParseCommandOptions(args, &options, &positional, &error)) return UsageError(io, error);
    if (!positional.empty()) return UsageError(io, "inventory takes no arguments");
    ObjectList all;
    int exit_code = kExitOk;
    for (const std::string& class_name : InventoryClasses()) {
        ObjectList objects;
        const HRESULT hr = EnumerateClass(options, class_name, &objects);
        if (FAILED(hr)) {
            // Later successes do not reset the code, so one failed class is enough for a failing
            // exit.
            exit_code =
                ReportFailure(io, hr, FailureReason("cannot enumerate " + class_name + " in " + options.ns));
            // Skips the insert below, so nothing from a failed class is printed, even if some
            // objects had arrived.
            continue;
        }
        all.insert(all.end(), objects.begin(), objects.end());
    }
    // Runs once, after the loop, so failure messages are written before any object.
    WriteObjects(io.out, all, options.format);
    return exit_code;
}

}  // namespace zr::cli
