// The commands of zrwmi, looked up by name by the tool and by its shell.
#pragma once

#include <string>

#include "host/cli/command.h"

namespace zr::cli {

struct CommandSpec {
    const char* name;
    CommandFunction run;  // null: run by the server tool with the same words (see server_tool.h)
    bool needs_host;      // runs inside the started WMI host (else only the machine root is set)
    bool in_shell;        // may be given as a line of `zrwmi shell`
    // Reads --format itself (text|json): a --format given before the command is passed on to it.
    bool own_format;
};

// Null for an unknown name.
const CommandSpec* FindCommand(const std::string& name);

}  // namespace zr::cli
