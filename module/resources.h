// The module's resources: the string table (language 1033), the registration script
// ("REGISTRY" 101) and the type library ("TYPELIB" 1).
#pragma once

#include "platform/resources.h"

namespace zr::module {

const ZrModuleResources* ModuleResources();

// Makes the resources findable as "ZRWmiProc.dll" in a program that links them statically
// (tests, tools); the loaded library publishes them through its export instead.
void RegisterModuleResourcesForTests();

}  // namespace zr::module
