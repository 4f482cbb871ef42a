// zrwmi notify: what the indication provider does on a processor event, asked by an operator.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// Moves the root's processor change counter, so that every host of the root rebuilds its inventory
// at its next request; prints the new value.
int RunNotifyCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
