// zrwmi reg: the registry of the machine root, read and written as reg.exe does.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// args: the words after "reg"; io.in answers the "(Yes/No)" questions that /f and /y skip (no
// answer is No). Returns the process exit code: 0, 1 on a failed or cancelled operation, 2 when
// the arguments do not parse (the usage is printed then).
int RunRegCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
