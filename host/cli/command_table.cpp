#include "host/cli/command_table.h"

#include "host/cli/classes_command.h"
#include "host/cli/cpuid_caches_command.h"
#include "host/cli/inventory_command.h"
#include "host/cli/mofcomp_command.h"
#include "host/cli/notify_command.h"
#include "host/cli/query_command.h"
#include "host/cli/register_command.h"
#include "host/cli/shell_command.h"
#include "host/cli/smbios_command.h"
#ifndef _WIN32
// On Windows the machine has its own reg.exe, and the CIM-XML endpoint's libraries have no Windows
// build.
#include "host/cli/reg_command.h"
#endif
#ifdef ZR_SERVER_TOOL
#include "host/cli/serve_command.h"
#endif

namespace zr::cli {
namespace {

#ifdef ZR_SERVER_TOOL
constexpr CommandFunction kServe = RunServeCommand;
#else
// zrwmi execs zrwmi-serve for it: only the serving process loads the CIM-XML endpoint's libraries.
constexpr CommandFunction kServe = nullptr;
#endif

const CommandSpec kCommands[] = {
    {"enum", RunEnumCommand, true, true, false},
    {"get", RunGetCommand, true, true, false},
    {"query", RunQueryCommand, true, true, false},
    {"inventory", RunInventoryCommand, true, true, false},
    {"classes", RunClassesCommand, true, true, false},
    {"mofcomp", RunMofcompCommand, true, true, false},
    {"register", RunRegisterCommand, true, true, false},
    {"unregister", RunUnregisterCommand, true, true, false},
    {"shell", RunShellCommand, true, false, false},
#ifndef _WIN32
    {"serve", kServe, true, false, false},
    {"reg", RunRegCommand, false, true, false},
#endif
    {"notify", RunNotifyCommand, false, true, false},
    {"smbios", RunSmbiosCommand, true, true, true},
    {"cpuid-caches", RunCpuidCachesCommand, false, true, true},
};

}  // namespace

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& spec : kCommands) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

}  // namespace zr::cli
