#include "host/cli/command_table.h"

#include <iostream>

#include "host/cli/classes_command.h"
#include "host/cli/inventory_command.h"
#include "host/cli/mofcomp_command.h"
#include "host/cli/notify_command.h"
#include "host/cli/query_command.h"
#include "host/cli/register_command.h"
#include "host/cli/shell_command.h"
#if ZR_HAVE_SERVE_COMMAND
#include "host/cli/serve_command.h"
#endif
#if ZR_HAVE_REG_COMMAND
#include "host/cli/reg_command.h"
#endif
#if ZR_HAVE_SMBIOS_COMMAND
#include "host/cli/smbios_command.h"
#endif
#if ZR_HAVE_CPUID_CACHES_COMMAND
#include "host/cli/cpuid_caches_command.h"
#endif

namespace zr::cli {
namespace {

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
#if ZR_HAVE_SERVE_COMMAND
    {"serve", RunServeCommand, true, false, false},
#endif
    {"notify", RunNotifyCommand, false, true, false},
#if ZR_HAVE_REG_COMMAND
    {"reg",
     [](const std::vector<std::string>& args, const GlobalOptions&, CommandIo& io) {
         return RunRegCommand(args, io.out, io.err, std::cin);
     },
     false, true, false},
#endif
#if ZR_HAVE_SMBIOS_COMMAND
    {"smbios",
     [](const std::vector<std::string>& args, const GlobalOptions&, CommandIo&) {
         return RunSmbiosCommand(args);
     },
     true, true, true},
#endif
#if ZR_HAVE_CPUID_CACHES_COMMAND
    {"cpuid-caches",
     [](const std::vector<std::string>& args, const GlobalOptions&, CommandIo&) {
         return RunCpuidCachesCommand(args);
     },
     false, true, true},
#endif
};

}  // namespace

const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& spec : kCommands) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

}  // namespace zr::cli
