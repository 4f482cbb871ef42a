// zrwmi inventory: every class of the provider's class table, in the table's order.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// The classes of the provider's class table, in its order.
const std::vector<std::string>& InventoryClasses();

int RunInventoryCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
