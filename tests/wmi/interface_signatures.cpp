// Compiled against the Windows SDK headers by tools/check-windows-headers.sh: the interface table
// holds for them as it does for the stand-ins.
#include "tests/wmi/interface_table.h"
