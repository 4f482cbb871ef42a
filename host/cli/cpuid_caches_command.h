// zrwmi cpuid-caches [--cpuid FILE] [--format text|json]: the cache descriptors as the provider
// sees them on this processor (or in a replayed dump), to compare with lscpu.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// args: the words after "cpuid-caches". Returns the process exit code (0, or 2 on a usage error,
// 1 when the dump cannot be read).
int RunCpuidCachesCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
