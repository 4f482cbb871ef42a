// zrwmi serve runs in zrwmi-serve, a build of the tool with the CIM-XML endpoint in it: zrwmi
// itself then loads neither OpenSSL nor pugixml. zrwmi replaces itself with it (same process, so a
// service manager's signals and exit status reach the server) and passes every word on.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// Where zrwmi-serve is: beside this executable (the build tree), else in the installed helper
// folder. Empty when there is none.
std::string ServerToolPath();

// Returns only on failure (no server tool, or exec failed): the reason on io.err, kExitFailed.
int ExecServerTool(const std::vector<std::string>& words, CommandIo& io);

}  // namespace zr::cli
