// zrwmi reg: the registry of the machine root, read and written as reg.exe does.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zr::cli {

// args: the words after "reg". Returns the process exit code: 0, 1 on a failed operation, 2 when
// the arguments do not parse (the usage is printed then).
int RunRegCommand(const std::vector<std::string>& args);
// The same on given streams; `in` answers the "(Yes/No)" questions that /f and /y skip.
int RunRegCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  std::istream& in);

}  // namespace zr::cli
