// zrwmi serve: the CIM-XML endpoint, a long-running host that keeps the provider loaded until
// SIGTERM (or SIGINT); and zrwmi serve --add-user NAME, which adds an account to the users file.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// serve [--listen ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--threads N] | serve --add-user NAME
int RunServeCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);
// The same, with the password of --add-user read from in.
int RunServeCommandWithInput(const std::vector<std::string>& args, const GlobalOptions& options,
                             CommandIo& io, std::istream& in);

}  // namespace zr::cli
