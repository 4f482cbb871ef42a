// The module's static objects, built at load and destroyed at unload in the one order that
// decides it: the collection list, the trace log, the module object, the processor inventory,
// the SMBIOS table source. The module object hands the inventory and the collection list to every
// provider it creates; the trace log is the process's trace sink while it lives.
#pragma once

#include "module/wmi_proc_module.h"

namespace zr::module {

void BuildStaticObjects();
void DestroyStaticObjects();
// The module object; null before load and after unload.
CZRWmiProcModule* Module();

}  // namespace zr::module
