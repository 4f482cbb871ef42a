// zrwmi mofcomp FILE.mof: compiles MOF into the root's repository (kept for later runs).
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

int RunMofcompCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
