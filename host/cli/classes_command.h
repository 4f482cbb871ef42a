// zrwmi classes: the names of the classes of a namespace, in the order they were defined.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

int RunClassesCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
