// zrwmi serve: the CIM-XML endpoint, a long-running host that keeps the provider loaded until
// SIGTERM (or SIGINT); and zrwmi serve --add-user NAME, which adds an account to the users file.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// serve [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--threads N] | serve --add-user NAME
// (the password of --add-user read as one line of io.in)
int RunServeCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
