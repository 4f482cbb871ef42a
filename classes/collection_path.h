// The full path of the one ZR_ProcessorCollection instance, as the collection associations form it.
#pragma once

#include <string>

namespace zr::classes {

std::wstring CollectionPath();

}  // namespace zr::classes
