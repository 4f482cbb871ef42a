/*
 * Keeps one atomic count for the module; each LockModule must be matched by one UnlockModule.
 */
#include "provider/module_lock.h"

#include <atomic>

namespace zr::provider {

namespace {
std::atomic<long> lock_count{0};
}  // namespace

void LockModule() {
    lock_count.fetch_add(1, std::memory_order_relaxed);
}
void UnlockModule() {
    // Pairs with the acquire load below, so a reader that sees the lowered count also sees the
    // work done before it.
    lock_count.fetch_sub(1, std::memory_order_acq_rel);
}
long ModuleLockCount() {
    return lock_count.load(std::memory_order_acquire);
}

}  // namespace zr::provider
