// zrwmi enum CLASS, get OBJECT-PATH, query "WQL": one request to a namespace of the host, its
// objects printed as MOF or JSON.
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"
#include "host/cli/object_output.h"

namespace zr::cli {

int RunEnumCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);
int RunGetCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);
int RunQueryCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

// Every instance of a class in the namespace of the options (for enum and inventory).
[[nodiscard]] HRESULT EnumerateClass(const GlobalOptions& options, const std::string& class_name,
                                     ObjectList* objects);

}  // namespace zr::cli
