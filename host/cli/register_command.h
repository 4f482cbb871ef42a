// zrwmi register / unregister: the provider library's own DllRegisterServer and
// DllUnregisterServer, as regsvr32 calls them.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

int RunRegisterCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);
int RunUnregisterCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
