// The module's lock count: living provider objects, class objects held by clients beyond the
// module's own reference, and server locks. The module may be unloaded only when it is 0.
#pragma once

namespace zr::provider {

void LockModule();
void UnlockModule();
long ModuleLockCount();

}  // namespace zr::provider
