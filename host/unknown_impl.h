// The host's COM objects take their IUnknown part from the COM layer's.
#pragma once

#include "com/unknown_impl.h"

namespace zr::host {

using zr::com::UnknownImpl;

}  // namespace zr::host
