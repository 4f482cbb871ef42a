// The Windows directory, under which the management logs folder lies.
#pragma once

#include <string>

namespace zr::log {

// The Windows directory, asked for with room for 32768 characters; empty when it cannot be had.
std::wstring WindowsDirectory();

}  // namespace zr::log
