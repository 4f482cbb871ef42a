// The WMI path parser object (IWbemPath with its IWbemPathKeyList), served as the built-in class
// CLSID_WbemDefPath so that providers reach it through CoGetClassObject as they do under WMI.
#pragma once

#include "wmi/wbem_interfaces.h"

namespace zr::host {

// Registers the parser's class factory as the built-in class CLSID_WbemDefPath (again: replaces
// the earlier registration).
[[nodiscard]] HRESULT RegisterPathParserClass();

// A new, empty parser object (one reference, the caller's).
[[nodiscard]] HRESULT CreatePathParser(IWbemPath** path);

}  // namespace zr::host
