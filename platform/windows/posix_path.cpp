// The same rule as elsewhere, so that the provider refuses the same settings on every system.
#include "platform/machine_root.h"

namespace zr::platform {

bool IsPosixPath(std::wstring_view path) {
    return !path.empty() && path[0] == L'/';
}

}  // namespace zr::platform
