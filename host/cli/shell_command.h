// zrwmi shell [--threads N]: commands read one per line from standard input and run in this one
// process, so provider objects, their caches and the inventory's generation carry from one command
// to the next, as in a long-running WMI host. With N threads, N lines run at once; each line's
// output is written as one piece.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// Splits a line into words: blanks separate, '...' is taken as it stands, "..." with \" and \\.
// False with a message for an unterminated quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>* words, std::string* error);

// Runs the lines of io.in; the highest exit code of its lines (0 when all succeeded). Each line's
// command gets an input with nothing on it, so that what it would read stays the shell's.
int RunShell(int threads, const GlobalOptions& options, CommandIo& io);

int RunShellCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
