// zrwmi smbios [--format text|json]: every processor structure (type 4) of the table as the
// provider reads it, in table order, with its OEM processor record and the slot and socket that
// the package builder derives. It runs inside the host, so the table comes from the health driver's
// device of the root or from the host's MSSmBios_RawSMBiosTables (--smbios FILE).
#pragma once

#include <string>
#include <vector>

#include "host/cli/command.h"

namespace zr::cli {

// args: the words after "smbios". The host must be running (zrwmi starts it with --root and
// --smbios). Returns the exit code: 0; 1 when no table can be loaded; 2 on a usage error.
int RunSmbiosCommand(const std::vector<std::string>& args, const GlobalOptions& options, CommandIo& io);

}  // namespace zr::cli
