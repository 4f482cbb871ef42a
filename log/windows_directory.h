// The Windows directory, under which the management logs folder lies.
#pragma once

#include <string>

namespace zr::log {

// The Windows directory, however long its name; empty when it cannot be had.
std::wstring WindowsDirectory();

}  // namespace zr::log
