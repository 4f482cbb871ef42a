// Compiled against the Windows SDK headers by tools/check-windows-headers.sh: the interface table
// and the constants hold for them as they do for the stand-ins.
#include "tests/wmi/interface_table.h"
#include "tests/wmi/windows_constants.h"
