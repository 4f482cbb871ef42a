// The process's effective user, as files and kernel objects are checked against it. The kernel
// is asked once per process: nothing here changes the user, and a forked child, which may change
// it before it goes on, asks again.
#pragma once

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace zr::platform::posix {

namespace detail {
// -1 until asked.
inline std::atomic<long long> g_effective_user{-1};
[[maybe_unused]] inline const int g_effective_user_reset =
    ::pthread_atfork(nullptr, nullptr, [] { g_effective_user.store(-1, std::memory_order_relaxed); });
}  // namespace detail

inline uid_t EffectiveUser() {
    long long user = detail::g_effective_user.load(std::memory_order_relaxed);
    if (user < 0) {
        user = static_cast<long long>(::geteuid());
        detail::g_effective_user.store(user, std::memory_order_relaxed);
    }
    return static_cast<uid_t>(user);
}

}  // namespace zr::platform::posix
